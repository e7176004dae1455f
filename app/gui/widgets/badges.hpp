#pragma once

// Badges painted into a rectangle the caller chose, in the current ImGui window:
// the rounded pill with a text and the square tile with an icon.

#include <optional>
#include <string_view>

#include "gui/platform/paint.hpp"
#include "gui/theme/tone.hpp"

namespace quorvanet::gui {

// Size `rect` with measure_text. Returns the rectangle of the text.
Rect pill(const Rect& rect, std::string_view text, Tone tone, std::optional<std::string_view> icon);

void icon_tile(const Rect& rect, Tone tone, std::string_view icon, float icon_size, float radius);

}  // namespace quorvanet::gui
