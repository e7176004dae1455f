#pragma once

// Painting on an ImGui draw list with the GUI's own colours and shapes: colours
// are premultiplied and become ImGui's straight ImU32 only here; rectangles have a
// radius per corner and may have a blurred edge.

#include <imgui.h>

#include <numbers>

#include "gui/theme/color.hpp"

namespace quorvanet::gui {

// Angles on the draw list are in radians.
inline constexpr float pi = std::numbers::pi_v<float>;

// ImGui's straight-alpha colour: a = 0 gives 0, else each channel round(c*255/a).
ImU32 to_imgui(Color color);

struct CornerRadii {
  float nw = 0;
  float ne = 0;
  float sw = 0;
  float se = 0;

  static constexpr CornerRadii all(float r) { return {r, r, r, r}; }
  static constexpr CornerRadii top(float r) { return {r, r, 0, 0}; }
  static constexpr CornerRadii bottom(float r) { return {0, 0, r, r}; }
  friend bool operator==(const CornerRadii&, const CornerRadii&) = default;
};

struct Rect {
  ImVec2 min;
  ImVec2 max;

  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  ImVec2 center() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
  bool contains(ImVec2 p) const {
    return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y;
  }
  Rect translated(ImVec2 by) const {
    return {{min.x + by.x, min.y + by.y}, {max.x + by.x, max.y + by.y}};
  }
};

// The square of `side` centred on `center`.
inline Rect square_at(ImVec2 center, float side) {
  return {{center.x - side / 2, center.y - side / 2}, {center.x + side / 2, center.y + side / 2}};
}

// Filled radii are whole points 0..255 (rounded), at most half the shorter side.
// `blur` > 0 softens the edge: a linear alpha ramp `blur` wide centred on it (its
// whole part, below the shorter side), with every radius grown by blur / 2.
void fill_rect(ImDrawList& list, const Rect& rect, Color color, CornerRadii radii = {},
               float blur = 0);
// An outline `thickness` wide centred on the rectangle's edge.
void stroke_rect(ImDrawList& list, const Rect& rect, Color color, CornerRadii radii,
                 float thickness);
// An outline `thickness` wide just inside the edge: the path inset by half of it,
// the (whole) radii reduced by the same.
void stroke_rect_inside(ImDrawList& list, const Rect& rect, Color color, CornerRadii radii,
                        float thickness);
// Strokes are anti-aliased in device pixels; a hairline (`thickness` at most a point)
// is a whole number of them wide, at least one.
void draw_line(ImDrawList& list, ImVec2 from, ImVec2 to, Color color, float thickness);
void fill_circle(ImDrawList& list, ImVec2 center, float radius, Color color);

// The anti-aliased edges `list` draws from now on one device pixel wide, as at scale 1.
// ImGui gives every window's list a fringe of one point when the window begins.
void pixel_fringe(ImDrawList& list);

}  // namespace quorvanet::gui
