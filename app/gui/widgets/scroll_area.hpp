#pragma once

// A vertical scroll area of the current ImGui window: a child window that the wheel
// scrolls, with a thin bar floating over the right edge of the content instead of
// one that takes room. The scroll position is the toolkit's, kept under `id`.

#include <string_view>

#include "gui/platform/paint.hpp"
#include "gui/widgets/child_area.hpp"

namespace quorvanet::gui {

// Opens the area on `rect` (screen coordinates) at construction; what is drawn until
// it ends goes inside, in a column the whole width of `rect`. The bar is painted
// over it when the area ends.
class ScrollArea {
 public:
  ScrollArea(std::string_view id, const Rect& rect);
  ~ScrollArea();
  ScrollArea(const ScrollArea&) = delete;
  ScrollArea& operator=(const ScrollArea&) = delete;

  // Where the content has got to: the cursor's y in the area's own coordinates,
  // scrolling included.
  static float content_height();

 private:
  Rect rect_;
  ChildArea child_;
  bool dragged_ = false;
  bool bar_hovered_ = false;
};

}  // namespace quorvanet::gui
