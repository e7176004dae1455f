#pragma once

// The painters that give the screens their look: cards, the brand gradient, the
// decorative ring clipped to a card, latency bars and the busy arc. Sizes are
// logical points, multiplied by UI_SCALE where their look says so.

#include <imgui.h>

#include "gui/platform/paint.hpp"
#include "gui/platform/window_control.hpp"
#include "gui/theme/color.hpp"

namespace quorvanet::gui {

// A soft shadow 2 points below, the surface, and a 1-point border inside the edge.
void paint_card(ImDrawList& list, const Rect& rect, float radius);

// The rounded rectangle in the brand gradient, from brand_start at the top-left
// corner to brand_end at the bottom-right one along the 45-degree diagonal.
// ImGui's colour for `color` with its alpha scaled by `coverage` / 255 and its colour
// kept: the renderer blends by source alpha, so an anti-aliased fringe fades in the
// fill's own colour; faded towards black it would leave a grey rim.
ImU32 to_imgui_at_coverage(Color color, std::uint8_t coverage);

void paint_brand_gradient(ImDrawList& list, const Rect& rect, CornerRadii radii);

// A circle of radius `r` at (cx, cy) as a 96-gon, clipped to `clip_rect` rounded by
// min(clip_radius, half its sides).
void paint_ring(ImDrawList& list, const Rect& clip_rect, Color color, float clip_radius, float cx,
                float cy, float r);

// Four bars standing on `bottom` from `x` on; the first `lit` are lit.
void paint_signal_bars(ImDrawList& list, int lit, float x, float bottom);

// A 270-degree arc turning once a second; asks for the next frame while drawn.
void paint_spinner(ImDrawList& list, WindowControl& window, Color color, float cx, float cy,
                   float radius, float width);

}  // namespace quorvanet::gui
