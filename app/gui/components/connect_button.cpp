/*
 * Joins the power button's picture to the app: one sensed item supplies hover and click, and the
 * phase is read from the connection only after a click has had its effect.
 */
#include "gui/components/connect_button.hpp"

#include <imgui.h>

#include "gui/components/power_button.hpp"
#include "gui/widgets/sense.hpp"

namespace quorvanet::gui {

void connect_button(App& app, WindowControl& window, const Rect& rect) {
  ImGui::SetCursorScreenPos(rect.min);
  const Response response = sense("power", {rect.width(), rect.height()}, Sense::Click);
  if (response.hovered) {
    window.set_cursor(PointerShape::PointingHand);
  }
  if (response.clicked) {
    app.toggle_connection();
  }
  power_button(*ImGui::GetWindowDrawList(), window, rect, power_phase(app.connection),
               response.hovered);
}

}  // namespace quorvanet::gui
