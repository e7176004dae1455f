#pragma once

// The one way a widget takes room and learns about the pointer: a rectangle at the
// cursor of the current ImGui window, sensed for hover or for clicks.

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/platform/paint.hpp"
#include "gui/widgets/response.hpp"

namespace quorvanet::gui {

enum class Sense : std::uint8_t { Hover, Click };

// Allocates `size` at the cursor under `id` (on the window's id stack). A hover-only
// item never claims the pointer, so a clickable item under or after it still gets it.
// A clickable one is also a tab stop: clicked covers a keyboard activation.
Response sense(std::string_view id, ImVec2 size, Sense how);

// Where a sensed item could be seen: the clip of its window, and whether it lies in a
// scroll area (an item below the area's bottom is scrolled to, not cut off).
struct ItemView {
  Rect clip;
  bool scrolls;
  bool clickable;
};

// The rectangle every sensed item of the current frame took, under its id text, so
// that window tests can find what to click, and the cards painted, so that layout
// tests can tell which card a text belongs to. Off until a test turns it on.
class ItemRects {
 public:
  bool enabled = false;

  // An item of the current window; hover-only items are not `clickable`.
  void record(std::string_view id, const Rect& rect, bool clickable = true);
  void record_card(const Rect& card);
  // The current window is a scroll area (scroll_area.hpp).
  void record_scroll_area();
  // The last item of the frame named `id`.
  std::optional<Rect> find(std::string_view id) const;
  const std::vector<std::pair<std::string, Rect>>& items() const { return items_; }
  // One per item, in the same order.
  const std::vector<ItemView>& views() const { return views_; }
  // Each card with its place in paint order (next_paint_order_for_test).
  const std::vector<std::pair<Rect, int>>& cards() const { return cards_; }
  // The scroll areas' windows and rectangles; their bars float over the right edge.
  const std::vector<std::pair<const void*, Rect>>& scroll_areas() const { return scroll_areas_; }

 private:
  void start_frame();

  int frame_ = -1;
  std::vector<std::pair<std::string, Rect>> items_;
  std::vector<ItemView> views_;
  std::vector<std::pair<Rect, int>> cards_;
  std::vector<std::pair<const void*, Rect>> scroll_areas_;
};

// Records `card` when the test hook is on.
void record_card_for_test(const Rect& card);

ItemRects& item_rects_for_test();

}  // namespace quorvanet::gui
