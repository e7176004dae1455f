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
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

ChildArea::~ChildArea() { ImGui::EndChild(); }

}  // namespace quorvanet::gui
