#pragma once

// Texts as widgets of the current ImGui window: a label that takes layout room, the
// size of a pill around a text, and the caption style.

#include <imgui.h>

#include <string_view>

#include "gui/text/text_spec.hpp"
#include "gui/widgets/response.hpp"

namespace quorvanet::gui {

// Takes the text's box at the cursor (hover only): the wrap width wide when the text
// wraps and is not left-aligned, else the text's width.
Response text_label(const TextSpec& spec);

// The outer size of a pill holding `text`, with room for an icon when asked.
ImVec2 measure_text(std::string_view text, bool has_icon);

// Bold 11 × UI_SCALE in text_faint, letters spaced by a tenth of the size.
TextSpec caption(std::string_view text);

}  // namespace quorvanet::gui
