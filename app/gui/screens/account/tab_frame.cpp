#include "gui/screens/account/tab_frame.hpp"

#include <imgui.h>

#include <cmath>

#include "gui/ui_scale.hpp"

namespace quorvanet::gui {

void tab_frame(App& app, WindowControl& window,
               const std::function<void(const TabFrameArgs&)>& body) {
  const float s = UI_SCALE;
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 at = ImGui::GetCursorPos();
  ImGui::SetCursorPos({at.x + std::round(20 * s), at.y + std::round(16 * s)});
  ImGui::BeginGroup();
  body({app, window, width, app.lang, current_palette()});
  ImGui::EndGroup();
  ImGui::Dummy({std::round(20 * s), std::round(32 * s)});
}

float tab_body_width(const TabFrameArgs& args) { return args.width - 40 * UI_SCALE; }

}  // namespace quorvanet::gui
