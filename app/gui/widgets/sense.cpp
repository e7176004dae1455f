#include "gui/widgets/sense.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "gui/widgets/keyboard_focus.hpp"

namespace quorvanet::gui {

Response sense(std::string_view id, ImVec2 size, Sense how) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Hover-only items need no id of their own, so they can never collide.
  const ImGuiID item = how == Sense::Click ? window->GetID(id.data(), id.data() + id.size()) : 0;
  const ImVec2 at = window->DC.CursorPos;
  const ImRect box(at, {at.x + size.x, at.y + size.y});
  ImGui::ItemSize(size);
  Response response;
  response.rect = {box.Min, box.Max};
  if (how == Sense::Click) {
    tab_stop(item, response.rect, false);  // Tab scrolls to it even when it is clipped
  }
  if (!ImGui::ItemAdd(box, item)) {
    return response;  // clipped away
  }
  if (ItemRects& rects = item_rects_for_test(); rects.enabled) {
    rects.record(id, response.rect);
  }
  if (how == Sense::Click) {
    // Before the toolkit's behaviour, which takes the item active on a keyboard press.
    const bool by_key = keyboard_activated(item);
    bool held = false;
    response.clicked = ImGui::ButtonBehavior(box, item, &response.hovered, &held) || by_key;
    paint_focus_ring(item, response.rect);
  } else {
    response.hovered = ImGui::ItemHoverable(box, 0);
  }
  return response;
}

void ItemRects::record(std::string_view id, const Rect& rect) {
  const int frame = ImGui::GetFrameCount();
  if (frame != frame_) {
    frame_ = frame;
    items_.clear();
  }
  items_.emplace_back(std::string(id), rect);
}

std::optional<Rect> ItemRects::find(std::string_view id) const {
  const auto found = std::find_if(items_.rbegin(), items_.rend(),
                                  [&](const auto& item) { return item.first == id; });
  if (found == items_.rend()) {
    return std::nullopt;
  }
  return found->second;
}

ItemRects& item_rects_for_test() {
  static ItemRects rects;
  return rects;
}

}  // namespace quorvanet::gui
