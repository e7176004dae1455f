#include "gui/widgets/text_cursor.hpp"

#include <imgui_internal.h>

#include <cmath>

#include "gui/shell/ui_scale.hpp"
#include "gui/theme/palette.hpp"

namespace quorvanet::gui {

namespace {

constexpr float cursor_width = 1.5F;

// ImGui's blink: on while CursorAnim ≤ 0 (just after an edit), then 0.8 s of every 1.2.
bool cursor_visible(const ImGuiInputTextState& state) {
  return !ImGui::GetIO().ConfigInputTextCursorBlink || state.CursorAnim <= 0 ||
         std::fmod(state.CursorAnim, 1.2F) <= 0.8F;
}

struct CursorSpot {
  float x;     // from the start of the cursor's line, before scrolling
  float line;  // 1 for the first line
};

// Where ImGui puts the cursor in the input's own wide-character copy of the text.
CursorSpot cursor_spot(const ImGuiInputTextState& state, const TextCursorInput& input) {
  const ImWchar* text = state.TextW.Data;
  const int cursor = state.Stb.cursor;
  int line_start = 0;
  float line = 1;
  for (int i = 0; i < cursor; ++i) {
    if (text[i] == '\n') {
      line_start = i + 1;
      ++line;
    }
  }
  const FontId& font = input.font;
  // A password shows one '*' per character.
  const ImFontGlyph* star = input.password ? font.font->FindGlyph('*') : nullptr;
  float x = 0;
  for (int i = line_start; i < cursor; ++i) {
    x += (star != nullptr ? star->AdvanceX : font.font->GetCharAdvance(text[i])) * font.scale();
  }
  return {x, line};
}

// A multi-line input draws in a child window of its own, listed under its id.
ImGuiWindow* multiline_child(ImGuiID id) {
  for (ImGuiWindow* child : ImGui::GetCurrentWindow()->DC.ChildWindows) {
    if (child->ChildId == id) {
      return child;
    }
  }
  return nullptr;
}

}  // namespace

void paint_text_cursor(const TextCursorInput& input) {
  if (ImGui::GetActiveID() != input.id) {
    return;
  }
  const ImGuiInputTextState* state = ImGui::GetInputTextState(input.id);
  if (state == nullptr || !cursor_visible(*state)) {
    return;
  }
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImVec2 scroll{state->ScrollX, 0};
  if (input.multiline) {
    ImGuiWindow* child = multiline_child(input.id);
    if (child == nullptr) {
      return;
    }
    // ImGui's cursor is in the child's list, drawn after ours would be in this one.
    list = child->DrawList;
    scroll.y = child->Scroll.y;
  }
  const CursorSpot spot = cursor_spot(*state, input);
  const float size = input.font.size;
  // ImGui's cursor: the column at x, from FontSize − 1 above the line's bottom to 1
  // above it, on device pixels.
  const float x = floor_to_pixel(input.text_rect.min.x + spot.x - scroll.x);
  const float bottom = floor_to_pixel(input.text_rect.min.y + spot.line * size - scroll.y);
  list->PushClipRect(input.text_rect.min, input.text_rect.max, true);
  draw_line(*list, {x + 0.5F, bottom - size + 1}, {x + 0.5F, bottom - 1}, current_palette().accent,
            cursor_width);
  list->PopClipRect();
}

}  // namespace quorvanet::gui
