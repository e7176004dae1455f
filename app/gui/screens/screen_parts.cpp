/*
 * Layout and text helpers that draw at ImGui's current cursor and scale by UI_SCALE where they
 * take points. inset_frame narrows the current window for the length of one callback, and the
 * others are single steps used inside such a column.
 */
#include "gui/screens/screen_parts.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "gui/screens/screen_text.hpp"
#include "gui/shell/app.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/widgets/sense.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

void inset_frame(const FrameMargins& margins, const std::function<void()>& draw) {
  const float s = UI_SCALE;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 at = ImGui::GetCursorPos();
  ImGui::SetCursorPos({at.x + std::round(margins.left * s), at.y + std::round(margins.top * s)});
  const float right = std::round(margins.right * s);
  // Widgets that fill the width read these edges, so they are moved in for `draw` and put back
  // afterwards; otherwise each frame call would narrow the window further.
  const float saved_content = window->ContentRegionRect.Max.x;
  const float saved_work = window->WorkRect.Max.x;
  window->ContentRegionRect.Max.x -= right;
  window->WorkRect.Max.x -= right;
  // The group keeps later lines at the left inset; without it they would return to the window's
  // own left edge.
  ImGui::BeginGroup();
  draw();
  ImGui::EndGroup();
  window->ContentRegionRect.Max.x = saved_content;
  window->WorkRect.Max.x = saved_work;
  ImGui::Dummy({0, std::round(margins.bottom * s)});
}

void gap(float points) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (points >= 0) {
    ImGui::Dummy({0, points * UI_SCALE});
    return;
  }
  // Moves the cursor directly, since an item cannot have a negative height.
  window->DC.CursorPos.y += points * UI_SCALE;
}

TextSpec text_spec(std::string_view text, Weight weight, float size, Color color,
                   std::optional<float> wrap_width) {
  TextSpec spec = plain_text(text, family_of(weight), size * UI_SCALE, color);
  spec.wrap_width = wrap_width;
  return spec;
}

std::string tr_text(const App& app, std::string_view key) {
  return std::string(i18n::tr(app.lang, key));
}

Response clickable(std::string_view id, float width, float height) {
  const Response response = sense(id, {width, height}, Sense::Click);
  if (response.hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  return response;
}

void release_active_field() {
  if (ImGui::GetCurrentContext()) {
    ImGui::ClearActiveID();
  }
}

}  // namespace quorvanet::gui
