#include "gui/platform/paint.hpp"

#include <algorithm>
#include <cmath>

#include "gui/shell/ui_scale.hpp"

namespace quorvanet::gui {

namespace {

std::uint32_t straight_channel(std::uint8_t c, std::uint8_t a) {
  return std::min<std::uint32_t>(255, static_cast<std::uint32_t>(std::lround(c * 255.0 / a)));
}

// Whole points 0..255, as a corner radius is stored.
CornerRadii whole(CornerRadii radii) {
  auto round = [](float r) { return std::clamp(std::round(r), 0.0F, 255.0F); };
  return {round(radii.nw), round(radii.ne), round(radii.sw), round(radii.se)};
}

CornerRadii grown(CornerRadii radii, float by) {
  return {radii.nw + by, radii.ne + by, radii.sw + by, radii.se + by};
}

// Radii no larger than exactly half the shorter side, so that corners never overlap.
// (ImGui's PathRect takes a point more, leaving flats on a circle's sides.)
CornerRadii fitted(CornerRadii radii, const Rect& rect) {
  const float limit = std::max(0.0F, std::min(rect.width(), rect.height()) / 2);
  auto fit = [limit](float r) { return std::clamp(r, 0.0F, limit); };
  return {fit(radii.nw), fit(radii.ne), fit(radii.sw), fit(radii.se)};
}

void corner(ImDrawList& list, ImVec2 point, ImVec2 towards_center, float radius, float from) {
  if (radius <= 0) {
    list.PathLineTo(point);
    return;
  }
  const ImVec2 center{point.x + towards_center.x * radius, point.y + towards_center.y * radius};
  list.PathArcTo(center, radius, from, from + pi / 2);
}

// Where two corners meet with no straight side between them, the path would hold the
// same point twice; the anti-aliased fill takes such an edge's normal as zero and
// shoots its ramp far out, so repeats are dropped.
void drop_repeated_points(ImVector<ImVec2>& path) {
  auto same = [](ImVec2 a, ImVec2 b) {
    return std::abs(a.x - b.x) < 1e-3F && std::abs(a.y - b.y) < 1e-3F;
  };
  int kept = 0;
  for (int i = 0; i < path.Size; ++i) {
    if (kept == 0 || !same(path[i], path[kept - 1])) {
      path[kept++] = path[i];
    }
  }
  while (kept > 1 && same(path[kept - 1], path[0])) {
    --kept;
  }
  path.resize(kept);
}

// Clockwise from the top-left corner; y grows downwards.
void rect_path(ImDrawList& list, const Rect& rect, CornerRadii radii) {
  corner(list, rect.min, {1, 1}, radii.nw, pi);
  corner(list, {rect.max.x, rect.min.y}, {-1, 1}, radii.ne, pi * 1.5F);
  corner(list, rect.max, {-1, -1}, radii.se, 0);
  corner(list, {rect.min.x, rect.max.y}, {1, -1}, radii.sw, pi / 2);
  drop_repeated_points(list._Path);
}

// ImGui strokes in its own units as if they were pixels: its crisp lines (whole widths
// drawn from its line texture) and its one-unit fringe hold only there. So the path
// goes out in device pixels, with a hairline a whole number of them wide, and its
// vertices come back to points. At scale 1 this is ImGui's own stroke.
void stroke_path(ImDrawList& list, Color color, ImDrawFlags flags, float thickness) {
  const float scale = display_scale();
  for (ImVec2& p : list._Path) {
    p = {p.x * scale, p.y * scale};
  }
  const float pixels =
      thickness <= 1 ? std::max(1.0F, std::round(thickness * scale)) : thickness * scale;
  const float fringe = list._FringeScale;
  list._FringeScale = 1;
  const int first = list.VtxBuffer.Size;
  list.PathStroke(to_imgui(color), flags, pixels);
  for (int i = first; i < list.VtxBuffer.Size; ++i) {
    list.VtxBuffer[i].pos = {list.VtxBuffer[i].pos.x / scale, list.VtxBuffer[i].pos.y / scale};
  }
  list._FringeScale = fringe;
}

}  // namespace

ImU32 to_imgui(Color color) {
  if (color.a == 0) {
    return 0;
  }
  return IM_COL32(straight_channel(color.r, color.a), straight_channel(color.g, color.a),
                  straight_channel(color.b, color.a), color.a);
}

void fill_rect(ImDrawList& list, const Rect& rect, Color color, CornerRadii radii, float blur) {
  if (rect.width() <= 0 || rect.height() <= 0 || color.a == 0) {
    return;
  }
  // A ramp wider than the shorter side folds over itself.
  blur = std::clamp(std::floor(blur), 0.0F,
                    std::max(0.0F, std::min(rect.width(), rect.height()) - 0.1F));
  radii = whole(radii);
  if (blur > 0) {
    radii = grown(radii, blur / 2);
  }
  rect_path(list, rect, fitted(radii, rect));
  // ImGui's anti-aliasing fringe is a linear ramp of this width centred on the
  // path: widened, it is the blur. Its outer vertices keep the colour at alpha 0, so
  // blended the ramp runs over all four premultiplied channels.
  const float fringe = list._FringeScale;
  const ImDrawListFlags flags = list.Flags;
  if (blur > 0) {
    list._FringeScale = blur;
    list.Flags |= ImDrawListFlags_AntiAliasedFill;
  }
  list.PathFillConvex(to_imgui(color));
  list._FringeScale = fringe;
  list.Flags = flags;
}

void stroke_rect(ImDrawList& list, const Rect& rect, Color color, CornerRadii radii,
                 float thickness) {
  if (rect.width() < 0 || rect.height() < 0 || color.a == 0) {
    return;
  }
  rect_path(list, rect, fitted(radii, rect));
  stroke_path(list, color, ImDrawFlags_Closed, thickness);
}

void stroke_rect_inside(ImDrawList& list, const Rect& rect, Color color, CornerRadii radii,
                        float thickness) {
  const float half = thickness / 2;
  const Rect inset{{rect.min.x + half, rect.min.y + half}, {rect.max.x - half, rect.max.y - half}};
  if (inset.width() < 0 || inset.height() < 0 || color.a == 0) {
    return;
  }
  rect_path(list, inset, fitted(grown(whole(radii), -half), inset));
  stroke_path(list, color, ImDrawFlags_Closed, thickness);
}

void draw_line(ImDrawList& list, ImVec2 from, ImVec2 to, Color color, float thickness) {
  // Not AddLine, which moves both ends by half a pixel.
  list.PathLineTo(from);
  list.PathLineTo(to);
  stroke_path(list, color, 0, thickness);
}

void fill_circle(ImDrawList& list, ImVec2 center, float radius, Color color) {
  list.AddCircleFilled(center, radius, to_imgui(color));
}

void pixel_fringe(ImDrawList& list) { list._FringeScale = 1 / display_scale(); }

}  // namespace quorvanet::gui
