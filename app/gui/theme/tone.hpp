#pragma once

// The colour pairs of pills and icon tiles.

#include <cstdint>

#include "gui/theme/color.hpp"
#include "gui/theme/palette.hpp"

namespace quorvanet::gui {

enum class Tone : std::uint8_t { Accent, AccentStrong, Outline, Success, Warning, Danger, Neutral };

struct ToneColors {
  Color fill;
  Color foreground;  // text and icon
};

// A pill's fill and foreground; Outline adds a 1-point `border` outline of its own.
ToneColors pill_colors(Tone tone, const Palette& palette);
// An icon tile's background and icon: only Accent, Success and Danger have a look of
// their own, every other tone is drawn Neutral.
ToneColors tile_colors(Tone tone, const Palette& palette);

}  // namespace quorvanet::gui
