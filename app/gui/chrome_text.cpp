/*
 * Draws the window title and the tab labels with ImGui's current font, measuring each text first
 * to centre it.
 */
#include "gui/chrome_text.hpp"

namespace quorvanet::gui {

namespace {

constexpr std::string_view product_name = "Quorvanet";
constexpr float title_size = 12;
constexpr float tab_label_size = 11;

// ImGui's default font until the text engine draws these.
void draw_plain(ImDrawList& list, std::string_view text, float size, ImVec2 at, Color color) {
  list.AddText(ImGui::GetFont(), size, at, to_imgui(color), text.data(), text.data() + text.size());
}

// No width limit and no wrapping, so the result is the size of the text on one line.
ImVec2 measure(std::string_view text, float size) {
  return ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
}

}  // namespace

// A given left edge is used as it is. Without one, a text 60 wide in a bar centred on 480 starts
// at 450.
void draw_title_text(ImDrawList& list, const Rect& bar, std::optional<float> left, Color color) {
  const ImVec2 size = measure(product_name, title_size);
  const float x = left.value_or(bar.center().x - size.x / 2);
  draw_plain(list, product_name, title_size, {x, bar.center().y - size.y / 2}, color);
}

void draw_tab_label(ImDrawList& list, std::string_view text, float center_x, float top, bool,
                    Color color) {
  const ImVec2 size = measure(text, tab_label_size);
  draw_plain(list, text, tab_label_size, {center_x - size.x / 2, top}, color);
}

}  // namespace quorvanet::gui
