/*
 * Opens a scrolling child window and lays a draggable bar over its right edge. The constructor
 * turns a drag on the bar into a new scroll position before the caller adds content, and keeps the
 * drag and hover state for the destructor, which paints the bar. That painting happens while the
 * child is still open, because the child member ends it only after the destructor's body has run.
 */
#include "gui/widgets/scroll_area.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "gui/theme/palette.hpp"
#include "gui/widgets/sense.hpp"

namespace quorvanet::gui {

namespace {

constexpr float bar_width = 6;
constexpr float collapsed_width = 2;
constexpr float min_handle = 12;

struct Opacity {
  float track;
  float handle;
};

struct Handle {
  float top;
  float length;
};

// Where the handle lies on the track for the window's scroll of this frame.
Handle handle_of(const Rect& track) {
  // Must be above 0, since it divides below; both callers check this first.
  const float max_scroll = ImGui::GetScrollMaxY();
  const float visible = track.height();
  // With 200 visible and 600 to scroll, the handle is 50 long and travels 150; a scroll of 300
  // puts it 75 down.
  const float length = std::max(min_handle, visible * visible / (visible + max_scroll));
  const float travel = visible - length;
  return {track.min.y + travel * ImGui::GetScrollY() / max_scroll, length};
}

// Scales alpha and colour alike: 200, 200, 200, 255 at 0.4 becomes 80, 80, 80, 102.
Color faded(Color c, float opacity) {
  auto times = [opacity](std::uint8_t x) {
    return static_cast<std::uint8_t>(std::lround(static_cast<float>(x) * opacity));
  };
  return {times(c.r), times(c.g), times(c.b), times(c.a)};
}

}  // namespace

ScrollArea::ScrollArea(std::string_view id, const Rect& rect) : rect_(rect), child_(id, rect) {
  if (ItemRects& rects = item_rects_for_test(); rects.enabled) {
    rects.record_scroll_area();
  }
  // The bar's hit area comes before the content, which would otherwise take the
  // pointer first; it takes no layout room.
  if (ImGui::GetScrollMaxY() <= 0) {
    return;
  }
  const Rect bar{{rect.max.x - bar_width, rect.min.y}, rect.max};
  const ImGuiID bar_id = ImGui::GetID("##scroll-bar");
  ImGui::ItemAdd({bar.min, bar.max}, bar_id);
  bool held = false;
  ImGui::ButtonBehavior({bar.min, bar.max}, bar_id, &bar_hovered_, &held);
  dragged_ = held;
  const float delta = ImGui::GetIO().MouseDelta.y;
  if (held && delta != 0) {
    const Handle handle = handle_of(bar);
    const float travel = bar.height() - handle.length;
    // An area no taller than the smallest handle leaves no travel to divide by.
    if (travel > 0) {
      // With a travel of 150 and 600 to scroll, dragging 10 moves the content by 40.
      const float scroll = ImGui::GetScrollY() + delta * ImGui::GetScrollMaxY() / travel;
      ImGui::SetScrollY(std::clamp(scroll, 0.0F, ImGui::GetScrollMaxY()));
    }
  }
}

float ScrollArea::content_height() { return ImGui::GetCursorPosY(); }

ScrollArea::~ScrollArea() {
  if (ImGui::GetScrollMaxY() > 0) {
    // Hovering a nested child counts, and so does hovering while an item is held.
    const bool over =
        dragged_ || ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows |
                                           ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    const Opacity opacity = dragged_ ? Opacity{0.7F, 1.0F}
                            : over   ? Opacity{0.4F, 0.6F}
                                     : Opacity{0, 0};
    if (opacity.handle > 0) {
      const float width = dragged_ || bar_hovered_ ? bar_width : collapsed_width;
      const Rect track{{rect_.max.x - width, rect_.min.y}, rect_.max};
      const Handle handle = handle_of(track);
      const Color text = current_palette().text;
      ImDrawList& list = *ImGui::GetWindowDrawList();
      // Drawn after the content in the same list, so the bar lies on top.
      list.PushClipRect(rect_.min, rect_.max, true);
      const CornerRadii round = CornerRadii::all(width / 2);
      fill_rect(list, track, faded(text, opacity.track), round);
      fill_rect(list, {{track.min.x, handle.top}, {track.max.x, handle.top + handle.length}},
                faded(text, opacity.handle), round);
      list.PopClipRect();
    }
  }
}

}  // namespace quorvanet::gui
