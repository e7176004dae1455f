#include "gui/components/connect_button.hpp"

#include <imgui.h>

#include "gui/components/power_button.hpp"

namespace quorvanet::gui {

void connect_button(App& app, WindowControl& window, const Rect& rect) {
  ImGui::SetCursorScreenPos(rect.min);
  const bool clicked = ImGui::InvisibleButton("power", {rect.width(), rect.height()});
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) {
    window.set_cursor(PointerShape::PointingHand);
  }
  if (clicked) {
    app.toggle_connection();
  }
  power_button(*ImGui::GetWindowDrawList(), window, rect, power_phase(app.connection), hovered);
}

}  // namespace quorvanet::gui
