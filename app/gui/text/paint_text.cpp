/*
 * Lays a text out once and uses that layout both to place the box around the anchor point and to
 * draw it.
 */
#include "gui/text/paint_text.hpp"

#include "gui/text/text_draw.hpp"
#include "gui/text/text_layout.hpp"

namespace quorvanet::gui {

namespace {

// With `at` 100 and `extent` 40 the box starts at 100, 80 or 60 for Start, Center and End.
float start_of(AnchorAlign align, float at, float extent) {
  switch (align) {
    case AnchorAlign::Center:
      return at - extent / 2;
    case AnchorAlign::End:
      return at - extent;
    case AnchorAlign::Start:
      break;
  }
  return at;
}

}  // namespace

Rect paint_text(ImDrawList& list, const TextSpec& spec, Anchor anchor, ImVec2 pos) {
  const TextLayout layout = spec.layout_job();
  // Centre and right offsets were computed against the wrap width, so the anchor must use the same
  // width.
  const float width =
      spec.wrap_width && spec.align != TextAlign::Left ? *spec.wrap_width : layout.size.x;
  const ImVec2 min(start_of(anchor.horizontal, pos.x, width),
                   start_of(anchor.vertical, pos.y, layout.size.y));
  draw_text(list, layout, min, spec.color);
  return {min, {min.x + width, min.y + layout.size.y}};
}

}  // namespace quorvanet::gui
