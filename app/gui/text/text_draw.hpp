#pragma once

#include <imgui.h>

#include "gui/text/text_layout.hpp"

namespace quorvanet::gui {

// Draws each glyph of the layout with its top-left origin at `origin`, on whole device
// pixels.
void draw_text(ImDrawList& list, const TextLayout& layout, ImVec2 origin, Color color);

}  // namespace quorvanet::gui
