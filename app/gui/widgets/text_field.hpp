#pragma once

// The client's one styled text input: a rounded box with an optional icon, a hint
// while empty, a focus ring and an error outline.

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

#include "gui/widgets/response.hpp"

namespace quorvanet::gui {

struct TextFieldSpec {
  std::optional<std::string_view> icon;  // an icon name, drawn on the left
  std::string_view hint;                 // shown while the text is empty
  unsigned rows = 0;                     // 0: single-line; else the visible rows
  float height = 0;                      // of a single-line field, already × UI_SCALE
  float radius = 0;
  float font_size = 0;  // already × UI_SCALE
  float left_margin = 0;
  bool monospace = false;  // mono400 instead of jk400
  bool password = false;
  bool alt_fill = false;  // surface_sunken instead of surface
  bool error = false;     // outlined in danger
  // Called for each typed or pasted character and after each edit, in the input's
  // own buffer: an active input keeps its copy, so rewriting `text` later is lost.
  ImGuiInputTextCallback filter = nullptr;
};

// Places the field `width` wide in the current ImGui window and edits `text` in
// place; `id` names it for the toolkit's focus and cursor.
Response text_field(std::string_view id, std::string& text, const TextFieldSpec& spec, float width);

// The field was confirmed with Enter (or keypad Enter) this frame.
bool submitted(const Response& response);

}  // namespace quorvanet::gui
