#include "gui/theme/apply_theme.hpp"

#include "gui/theme/palette.hpp"

namespace quorvanet::gui {

namespace {

// ImGui's style colours are straight floats; palette colours are premultiplied.
ImVec4 straight(Color c, float opacity = 1) {
  if (c.a == 0) {
    return {0, 0, 0, 0};
  }
  const float a = c.a / 255.0f;
  return {c.r / 255.0f / a, c.g / 255.0f / a, c.b / 255.0f / a, a * opacity};
}

}  // namespace

void apply_theme(ImGuiStyle& style) {
  const Palette& palette = current_palette();
  if (palette.is_dark) {
    ImGui::StyleColorsDark(&style);
  } else {
    ImGui::StyleColorsLight(&style);
  }
  ImVec4* colors = style.Colors;
  colors[ImGuiCol_Text] = straight(palette.text);
  colors[ImGuiCol_WindowBg] = straight(palette.surface);
  colors[ImGuiCol_ChildBg] = straight(palette.surface);
  colors[ImGuiCol_PopupBg] = straight(palette.surface);
  colors[ImGuiCol_FrameBg] = straight(palette.canvas);
  colors[ImGuiCol_TextSelectedBg] = straight(palette.accent_tint_strong);
  colors[ImGuiCol_Separator] = straight(palette.divider);

  style.ItemSpacing = ImVec2(0, 0);
  // Floating scroll bars in the text colour: no track, a handle that shows on hover.
  style.ScrollbarSize = 6;
  style.GrabMinSize = 12;
  colors[ImGuiCol_ScrollbarBg] = straight(palette.text, 0);
  colors[ImGuiCol_ScrollbarGrab] = straight(palette.text, 0);
  colors[ImGuiCol_ScrollbarGrabHovered] = straight(palette.text, 0.6f);
  colors[ImGuiCol_ScrollbarGrabActive] = straight(palette.text, 1);
}

}  // namespace quorvanet::gui
