#pragma once

// The text cursor of the client's inputs: 1.5 points wide in `accent`. ImGui 1.86
// draws its own 1-pixel cursor in the text colour and offers no setting for either,
// so ours is painted over it, at the same place and in the same blink phase.

#include <imgui.h>

#include "gui/fonts/font_cache.hpp"
#include "gui/platform/paint.hpp"

namespace quorvanet::gui {

struct TextCursorInput {
  ImGuiID id;      // the input's ImGui id
  Rect text_rect;  // where the input was placed: its text starts at the top left
  FontId font;     // the input's font at its size
  bool multiline;
  bool password;
};

// Call right after the input: paints the cursor while the input is active and its
// cursor is in the visible phase.
void paint_text_cursor(const TextCursorInput& input);

}  // namespace quorvanet::gui
