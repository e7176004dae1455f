#pragma once

// Painting a TextSpec at a point, without taking layout space.

#include <imgui.h>

#include <cstdint>

#include "gui/platform/paint.hpp"
#include "gui/text/text_spec.hpp"

namespace quorvanet::gui {

enum class AnchorAlign : std::uint8_t { Start, Center, End };

struct Anchor {
  AnchorAlign horizontal;
  AnchorAlign vertical;
};

// The text's box is the wrap width wide when the text wraps and is not left-aligned,
// else the text's width; `anchor` says which of its points lies at `pos`. Returns the
// box; an empty text draws nothing.
Rect paint_text(ImDrawList& list, const TextSpec& spec, Anchor anchor, ImVec2 pos);

}  // namespace quorvanet::gui
