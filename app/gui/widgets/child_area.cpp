#include "gui/widgets/child_area.hpp"

#include <imgui.h>

#include <string>

namespace quorvanet::gui {

ChildArea::ChildArea(std::string_view id, const Rect& rect) {
  ImGui::SetCursorScreenPos(rect.min);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  const std::string name(id);
  ImGui::BeginChild(name.c_str(), {rect.width(), rect.height()}, false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings);
  pixel_fringe(*ImGui::GetWindowDrawList());
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

ChildArea::~ChildArea() {
  // The toolkit outlines a child it leaves by keyboard; our focus ring is on items only.
  ImGui::PushStyleColor(ImGuiCol_NavHighlight, 0);
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

}  // namespace quorvanet::gui
