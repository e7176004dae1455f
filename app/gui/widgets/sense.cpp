/*
 * Places rectangles at the cursor of the current window as toolkit items, reports hover and clicks
 * on them, and keeps a per-frame log of them for tests. sense() takes the layout room first, then
 * registers the item, logs it if the log is on, and only then asks about the pointer. The log is
 * one shared ItemRects, whose lists are emptied by the first record of a new frame.
 */
#include "gui/widgets/sense.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "gui/text/drawn_runs.hpp"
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
  // The room is already taken by ItemSize, so a clipped item still moves the layout on; it reports
  // no hover or click and is not logged.
  if (!ImGui::ItemAdd(box, item)) {
    return response;  // clipped away
  }
  if (ItemRects& rects = item_rects_for_test(); rects.enabled) {
    rects.record(id, response.rect, how == Sense::Click);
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

// Runs at the top of each record call. The lists keep the last recorded frame until something is
// recorded in a new one; frame_ starts at -1, so the first call always clears.
void ItemRects::start_frame() {
  const int frame = ImGui::GetFrameCount();
  if (frame != frame_) {
    frame_ = frame;
    items_.clear();
    views_.clear();
    cards_.clear();
    scroll_areas_.clear();
  }
}

void ItemRects::record(std::string_view id, const Rect& rect, bool clickable) {
  start_frame();
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Walks up through the parents, so an item in a child window inside a scroll area counts too.
  // The area must have been recorded earlier in the frame than its items.
  bool scrolls = false;
  for (const ImGuiWindow* w = window; w != nullptr; w = w->ParentWindow) {
    scrolls |= std::ranges::find(scroll_areas_, w, &std::pair<const void*, Rect>::first) !=
               scroll_areas_.end();
  }
  // Both lists grow together, because an item and its view are matched by index.
  items_.emplace_back(std::string(id), rect);
  views_.push_back({{window->ClipRect.Min, window->ClipRect.Max}, scrolls, clickable});
}

void ItemRects::record_scroll_area() {
  start_frame();
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  scroll_areas_.emplace_back(
      window, Rect{window->Pos, {window->Pos.x + window->Size.x, window->Pos.y + window->Size.y}});
}

void ItemRects::record_card(const Rect& card) {
  start_frame();
  cards_.emplace_back(card, next_paint_order_for_test());
}

std::optional<Rect> ItemRects::find(std::string_view id) const {
  // Searches from the back, so of several items with the same id the latest wins.
  const auto found = std::find_if(items_.rbegin(), items_.rend(),
                                  [&](const auto& item) { return item.first == id; });
  if (found == items_.rend()) {
    return std::nullopt;
  }
  return found->second;
}

void record_card_for_test(const Rect& card) {
  if (ItemRects& rects = item_rects_for_test(); rects.enabled) {
    rects.record_card(card);
  }
}

ItemRects& item_rects_for_test() {
  static ItemRects rects;
  return rects;
}

}  // namespace quorvanet::gui
