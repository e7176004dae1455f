#pragma once

// A column inset from the current window's edges for one scope: the cursor moves in
// by the left and top margins, and widgets that take "all the room there is" stop
// at the right margin. The bottom margin is added as space when the scope ends.

#include <imgui.h>
#include <imgui_internal.h>

namespace quorvanet::gui {

class InsetColumn {
 public:
  InsetColumn(float left, float right, float top, float bottom)
      : window_(ImGui::GetCurrentWindow()),
        saved_right_(window_->ContentRegionRect.Max.x),
        bottom_(bottom) {
    window_->ContentRegionRect.Max.x -= right;
    const ImVec2 at = ImGui::GetCursorPos();
    ImGui::SetCursorPos({at.x + left, at.y + top});
    ImGui::BeginGroup();
  }
  ~InsetColumn() {
    ImGui::EndGroup();
    window_->ContentRegionRect.Max.x = saved_right_;
    ImGui::Dummy({0, bottom_});
  }
  InsetColumn(const InsetColumn&) = delete;
  InsetColumn& operator=(const InsetColumn&) = delete;

 private:
  ImGuiWindow* window_;
  float saved_right_;
  float bottom_;
};

}  // namespace quorvanet::gui
