/*
 * Paints cards, gradients, clipped rings, signal bars and a spinner straight into an ImGui draw
 * list, with colours taken from the current palette or the caller. The gradient is made by filling
 * a white shape and then recolouring the vertices that fill appended. The ring is a polygon passed
 * through a chain of steps: a circle is cut by the outline of a rounded rectangle, near-duplicate
 * points are dropped, and what remains is filled as one convex shape.
 */
#include "gui/widgets/painters.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "gui/shell/ui_scale.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/sense.hpp"

namespace quorvanet::gui {

namespace {

constexpr float two_pi = 2 * std::numbers::pi_v<float>;
constexpr int ring_points = 96;
constexpr int corner_points = 11;
constexpr float min_gap = 0.5F;

// Rounds to nearest and works downwards too: 200 to 100 at 0.5 gives 150. Needs t within 0 to 1,
// or the byte can overflow.
std::uint8_t lerp_channel(std::uint8_t from, std::uint8_t to, float t) {
  return static_cast<std::uint8_t>(std::lround(from + (to - from) * t));
}

// Clockwise on screen from the top-right corner, 11 points to each corner's arc.
std::vector<ImVec2> rounded_polygon(const Rect& rect, float radius) {
  const std::array<ImVec2, 4> centres = {
      ImVec2{rect.max.x - radius, rect.min.y + radius},
      ImVec2{rect.max.x - radius, rect.max.y - radius},
      ImVec2{rect.min.x + radius, rect.max.y - radius},
      ImVec2{rect.min.x + radius, rect.min.y + radius},
  };
  std::vector<ImVec2> points;
  points.reserve(centres.size() * corner_points);
  for (std::size_t c = 0; c < centres.size(); ++c) {
    // Corner 0 starts at -90 degrees, straight up on a screen whose y grows downwards. Steps of 9
    // degrees carry its 11 points through exactly 90, both ends included.
    const float from = (static_cast<float>(c) - 1) * two_pi / 4;
    for (int i = 0; i < corner_points; ++i) {
      const float angle = from + static_cast<float>(i) * two_pi / 40;
      points.push_back(
          {centres[c].x + radius * std::cos(angle), centres[c].y + radius * std::sin(angle)});
    }
  }
  return points;
}

// > 0 when p lies right of a→b on screen, the inside of a clockwise polygon.
float side(ImVec2 a, ImVec2 b, ImVec2 p) {
  // Equal a and b give 0, which counts as inside, so the coinciding points of a corner with radius
  // 0 cut nothing away.
  return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// Sutherland–Hodgman: the subject cut by each edge of the convex clip polygon.
std::vector<ImVec2> clipped(std::vector<ImVec2> subject, const std::vector<ImVec2>& clip) {
  for (std::size_t e = 0; e < clip.size() && !subject.empty(); ++e) {
    const ImVec2 a = clip[e];
    const ImVec2 b = clip[(e + 1) % clip.size()];
    std::vector<ImVec2> kept;
    // Cutting a convex polygon with one line adds at most one point.
    kept.reserve(subject.size() + 1);
    for (std::size_t i = 0; i < subject.size(); ++i) {
      // The predecessor of point 0 is the last point, so the closing edge is cut as well.
      const ImVec2 s = subject[(i + subject.size() - 1) % subject.size()];
      const ImVec2 p = subject[i];
      const float ds = side(a, b, s);
      const float dp = side(a, b, p);
      auto crossing = [&] {
        // With ds = -2 and dp = 6, t is 0.25, a quarter of the way from s to p. When both
        // distances nearly agree the division would blow up, so p stands in for the crossing.
        const float divisor = ds - dp;
        if (std::abs(divisor) < 1e-6F) {
          return p;
        }
        const float t = ds / divisor;
        return ImVec2{s.x + (p.x - s.x) * t, s.y + (p.y - s.y) * t};
      };
      // The crossing goes in before p, which keeps the points in clockwise order for the next
      // edge.
      if (dp >= 0) {
        if (ds < 0) {
          kept.push_back(crossing());
        }
        kept.push_back(p);
      } else if (ds >= 0) {
        kept.push_back(crossing());
      }
    }
    subject = std::move(kept);
  }
  return subject;
}

// Cuts leave points a fraction of a pixel apart: their sliver triangles get pixels
// blended twice by the rasteriser, bright dots in a translucent ring.
std::vector<ImVec2> without_repeats(const std::vector<ImVec2>& points) {
  std::vector<ImVec2> kept;
  kept.reserve(points.size());
  for (const ImVec2 p : points) {
    // Compared with the last point kept, not the last one read, so a run of small steps cannot
    // vanish whole: x = 0, 0.3, 0.6 keeps 0 and 0.6.
    const ImVec2 last = kept.empty() ? ImVec2{} : kept.back();
    if (kept.empty() || std::abs(p.x - last.x) > min_gap || std::abs(p.y - last.y) > min_gap) {
      kept.push_back(p);
    }
  }
  // The polygon closes on itself, so its last points are also neighbours of the first.
  while (kept.size() > 1 && std::abs(kept.back().x - kept.front().x) <= min_gap &&
         std::abs(kept.back().y - kept.front().y) <= min_gap) {
    kept.pop_back();
  }
  return kept;
}

}  // namespace

void paint_card(ImDrawList& list, const Rect& rect, float radius) {
  record_card_for_test(rect);
  const Palette& p = current_palette();
  const CornerRadii radii = CornerRadii::all(radius);
  // Painted first, so the surface and then the border lie over it. The last argument is cut to a
  // whole number: at UI_SCALE 1.25, 7.5 becomes 7.
  fill_rect(list, rect.translated({0, 2}), p.shadow, radii,
            std::floor(std::min(6 * UI_SCALE, 255.0F)));
  fill_rect(list, rect, p.surface, radii);
  stroke_rect_inside(list, rect, p.border, radii, 1);
}

ImU32 to_imgui_at_coverage(Color color, std::uint8_t coverage) {
  const ImU32 full = to_imgui(color);
  // Alpha is the top byte, so the shift alone isolates it. Alpha 128 at coverage 128 gives 64.
  const auto alpha = static_cast<ImU32>(std::lround((full >> IM_COL32_A_SHIFT) * coverage / 255.0));
  return (full & ~IM_COL32_A_MASK) | (alpha << IM_COL32_A_SHIFT);
}

void paint_brand_gradient(ImDrawList& list, const Rect& rect, CornerRadii radii) {
  record_card_for_test(rect);
  const Palette& p = current_palette();
  // Marks where this fill's vertices begin; anything already in the list keeps its colours.
  const int first = list.VtxBuffer.Size;
  // White is a placeholder whose vertex alpha carries the edge coverage that the loop reads back
  // before overwriting the colour.
  fill_rect(list, rect, white, radii);
  // Our own loop: ImGui's gradient shader truncates and runs corner to corner,
  // which tilts the bands on a card that is not square.
  const ImVec2 c = rect.center();
  const float diagonal = rect.width() + rect.height();
  for (int i = first; i < list.VtxBuffer.Size; ++i) {
    ImDrawVert& v = list.VtxBuffer[i];
    // On a 200 by 100 card the top-left corner gives 0, the centre 0.5, the top-right about 0.67
    // and the bottom-right 1. The clamp keeps vertices outside the rectangle from overflowing the
    // colour channels.
    const float t = std::clamp(((v.pos.x - c.x) + (v.pos.y - c.y)) / diagonal + 0.5F, 0.0F, 1.0F);
    const auto coverage = static_cast<std::uint8_t>(v.col >> IM_COL32_A_SHIFT);
    const Color at{lerp_channel(p.brand_start.r, p.brand_end.r, t),
                   lerp_channel(p.brand_start.g, p.brand_end.g, t),
                   lerp_channel(p.brand_start.b, p.brand_end.b, t),
                   lerp_channel(p.brand_start.a, p.brand_end.a, t)};
    v.col = to_imgui_at_coverage(at, coverage);
  }
}

void paint_ring(ImDrawList& list, const Rect& clip_rect, Color color, float clip_radius, float cx,
                float cy, float r) {
  std::vector<ImVec2> circle;
  circle.reserve(ring_points);
  for (int i = 0; i < ring_points; ++i) {
    const float angle = static_cast<float>(i) / ring_points * two_pi;
    circle.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle)});
  }
  // A larger radius would make the corner centres cross and spoil the convex outline that clipping
  // relies on: 40 on a 100 by 60 rectangle becomes 30.
  const float radius =
      std::max(0.0F, std::min({clip_radius, clip_rect.width() / 2, clip_rect.height() / 2}));
  const auto shape =
      without_repeats(clipped(std::move(circle), rounded_polygon(clip_rect, radius)));
  // Fewer than three points enclose no area, as when the circle misses the rectangle.
  if (shape.size() >= 3 && color.a != 0) {
    list.AddConvexPolyFilled(shape.data(), static_cast<int>(shape.size()), to_imgui(color));
  }
}

void paint_signal_bars(ImDrawList& list, int lit, float x, float bottom) {
  static constexpr std::array<float, 4> heights = {6, 9, 12, 14};
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  // At UI_SCALE 1 the bars are 3 wide and 2 apart, 18 in all. A `lit` of 0 or less lights none, 4
  // or more lights all.
  for (int i = 0; i < static_cast<int>(heights.size()); ++i) {
    const float left = x + 5 * s * static_cast<float>(i);
    const Rect bar{{left, bottom - heights[i] * s}, {left + 3 * s, bottom}};
    fill_rect(list, bar, i < lit ? p.success : p.border, CornerRadii::all(1));
  }
}

void paint_spinner(ImDrawList& list, WindowControl& window, Color color, float cx, float cy,
                   float radius, float width) {
  // Comes before the early return, so frames keep coming even when no arc is painted.
  window.request_redraw();
  if (width <= 0 || color.a == 0) {
    return;
  }
  const float start = static_cast<float>(ImGui::GetTime()) * two_pi;
  // Both ends count: 25 points make 24 segments of 11.25 degrees.
  for (int i = 0; i <= 24; ++i) {
    const float angle = start + static_cast<float>(i) / 24 * 0.75F * two_pi;
    list.PathLineTo({cx + radius * std::cos(angle), cy + radius * std::sin(angle)});
  }
  list.PathStroke(to_imgui(color), 0, width);
}

}  // namespace quorvanet::gui
