/*
 * Turns a finished layout into draw list glyphs, one RenderChar call each, in a single colour.
 */
#include "gui/text/text_draw.hpp"

#include "gui/platform/paint.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/text/drawn_runs.hpp"

namespace quorvanet::gui {

void draw_text(ImDrawList& list, const TextLayout& layout, ImVec2 origin, Color color) {
  if (DrawnRuns& runs = drawn_runs_for_test(); runs.enabled) {
    runs.record(list, layout, origin);
  }
  const ImU32 col = to_imgui(color);
  for (const auto& glyph : layout.glyphs) {
    // Origin and pen are summed before flooring: at one pixel per point, 10.6 + 3.5 lands on 14,
    // while flooring each first would give 13.
    const ImVec2 pos(floor_to_pixel(origin.x + glyph.pos.x),
                     floor_to_pixel(origin.y + glyph.pos.y));
    layout.font.font->RenderChar(&list, layout.font.size, pos, col, glyph.c);
  }
}

}  // namespace quorvanet::gui
