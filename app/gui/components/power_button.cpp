/*
 * Paints the power button for one of three phases: a plain disc at rest, a gradient disc with a
 * turning arc, or a gradient disc with two spreading halos. The gradient discs are triangle meshes
 * coloured per vertex and written straight into the ImGui draw list. Their vertices are cached
 * between frames, while the arc and halos are computed from the clock each time. The two moving
 * phases therefore request another redraw after every paint.
 */
#include "gui/components/power_button.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gui/shell/ui_scale.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/image.hpp"
#include "gui/widgets/painters.hpp"

namespace quorvanet::gui {

namespace {

constexpr int ring_vertices = 120;
constexpr int rings = 29;  // the last one is the transparent fringe
constexpr float halo_period = 2.2F;

constexpr PowerGradient connecting_gradient = {GradientStop{0.0F, Color::opaque(0xB5A5F6)},
                                               GradientStop{0.6F, Color::opaque(0x8B74F0)},
                                               GradientStop{1.0F, Color::opaque(0x6B4FE8)}};
constexpr PowerGradient connected_gradient = {GradientStop{0.0F, Color::opaque(0x8B74F0)},
                                              GradientStop{0.6F, Color::opaque(0x5B3FE4)},
                                              GradientStop{1.0F, Color::opaque(0x4A32C4)}};

// The channels are widened to int before the subtraction, so a falling channel works too: 100 to
// 50 at 0.5 gives 75.
std::uint8_t lerp_channel(std::uint8_t from, std::uint8_t to, float v) {
  return static_cast<std::uint8_t>(std::clamp(std::round(from + (to - from) * v), 0.0F, 255.0F));
}

// Needs stops in rising order of position. With stops at 0, 0.6 and 1, u = 0.8 falls in the second
// span and mixes its two colours half and half. Outside the stops the end colours hold.
Color gradient_at(const PowerGradient& stops, float u) {
  if (u <= stops.front().position) {
    return stops.front().color;
  }
  if (u >= stops.back().position) {
    return stops.back().color;
  }
  std::size_t i = 0;
  while (i + 2 < stops.size() && u > stops[i + 1].position) {
    ++i;
  }
  const GradientStop& a = stops[i];
  const GradientStop& b = stops[i + 1];
  // The small floor avoids a division by zero when two stops share a position.
  const float v =
      std::clamp((u - a.position) / std::max(b.position - a.position, 0.000001F), 0.0F, 1.0F);
  return {lerp_channel(a.color.r, b.color.r, v), lerp_channel(a.color.g, b.color.g, v),
          lerp_channel(a.color.b, b.color.b, v), lerp_channel(a.color.a, b.color.a, v)};
}

// A filled circle of the button's size, moved down and blurred.
void shadow(ImDrawList& list, const Rect& rect, Color color, float dy, float blur) {
  const float radius = std::clamp(std::round(rect.width() / 2), 0.0F, 255.0F);
  fill_rect(list, rect.translated({0, dy}), color, CornerRadii::all(radius),
            std::floor(std::clamp(blur, 0.0F, 255.0F)));
}

void stroke_circle(ImDrawList& list, ImVec2 centre, float radius, Color color, float width) {
  // Zero segments lets ImGui choose the number from the radius.
  list.AddCircle(centre, radius, to_imgui(color), 0, width);
}

void power_icon(ImDrawList& list, const Rect& rect, Color tint) {
  const float side = std::round(0.28F * rect.width());
  const ImVec2 c = rect.center();
  icon(list, "power", {{c.x - side / 2, c.y - side / 2}, {c.x + side / 2, c.y + side / 2}}, tint);
}

}  // namespace

// The phase is the position of the active alternative in the variant, so reordering the
// alternatives changes which picture power_button paints.
int power_phase(const ConnectionState& connection) { return static_cast<int>(connection.index()); }

// Each halo grows from 0.95 to 1.15 of its base radius over one period while its colour fades out.
// Ring 2 runs half a second behind: at t = 0 its time is -0.5, which wraps to 1.7, so p is about
// 0.77, e about 0.95 and the ring is almost gone.
PowerHalo power_halo(int ring, float t, float button_radius) {
  const float s = UI_SCALE;
  const bool first = ring == 1;
  const float delay = first ? 0.0F : 0.5F;
  const float gap = (first ? 18 : 36) * s;
  float p = std::fmod(t - delay, halo_period);
  if (p < 0) {
    p += halo_period;
  }
  p /= halo_period;
  // Fast at first and slower towards the end: p = 0.5 already gives 0.75.
  const float e = 1 - (1 - p) * (1 - p);
  const float k = 0.95F + 0.2F * e;
  const Palette& palette = current_palette();
  const Color base = first ? palette.accent_muted : palette.accent_tint_strong;
  return {(button_radius + gap - 1) * k, 2 * k, times_each_channel(base, 0.8F * (1 - e))};
}

// 21 points bound 20 equal steps of 4.5 degrees, so both ends of the quarter turn are included.
// Screen y points down, so a growing angle turns clockwise.
std::array<ImVec2, 21> power_ring_points(float start_angle, ImVec2 centre, float radius) {
  std::array<ImVec2, 21> points;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const float a = start_angle + static_cast<float>(i) / 20 * (pi / 2);
    points[i] = {centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)};
  }
  return points;
}

namespace {

// The disc's vertices for one set of inputs. The connected button draws the same disc
// every frame while its halo animates: only another size, place, gradient or font
// atlas computes them again.
struct RingMesh {
  PowerGradient stops{};
  ImVec2 centre;
  // Matches no real radius, so the first paint always builds the mesh.
  float radius = -1;
  ImVec2 uv;
  std::vector<ImDrawVert> vertices;

  // Exact comparison is intended: these are the very inputs stored by make(), not results of a
  // calculation. The white pixel's place counts as well, because each vertex carries it.
  bool made_for(const PowerGradient& s, ImVec2 c, float r, ImVec2 white) const {
    auto same = [](ImVec2 a, ImVec2 b) { return a.x == b.x && a.y == b.y; };
    return radius == r && same(centre, c) && same(uv, white) &&
           std::equal(stops.begin(), stops.end(), s.begin(), [](const auto& a, const auto& b) {
             return a.position == b.position && a.color == b.color;
           });
  }
  void make(const PowerGradient& s, ImVec2 c, float r, ImVec2 white);
};

void RingMesh::make(const PowerGradient& s, ImVec2 c, float r, ImVec2 white) {
  stops = s;
  centre = c;
  radius = r;
  uv = white;
  // The gradient is centred 0.4 r above the disc's middle. The reach is about 1.72 r, so the
  // middle lies at 0.23 of the gradient and the bottom edge at about 0.81.
  const ImVec2 focus{c.x, c.y - 0.4F * r};
  // The farthest corners of the square are the lower ones.
  const float reach = std::hypot(r, c.y + r - focus.y);
  auto vertex = [&](ImVec2 p, bool fringe) {
    const Color colour = gradient_at(s, std::hypot(p.x - focus.x, p.y - focus.y) / reach);
    return ImDrawVert{p, white, fringe ? to_imgui_at_coverage(colour, 0) : to_imgui(colour)};
  };
  vertices.clear();
  vertices.reserve(1 + rings * ring_vertices);
  vertices.push_back(vertex(c, false));
  for (int ring = 1; ring <= rings; ++ring) {
    // Rings 1 to 27 are evenly spaced; the last two sit half a pixel either side of r, so the edge
    // fades over one pixel. For r = 75 rings 27, 28 and 29 lie at about 72.3, 74.5 and 75.5.
    const float ring_radius = ring == rings       ? r + 0.5F
                              : ring == rings - 1 ? r - 0.5F
                                                  : static_cast<float>(ring) * r / (rings - 1);
    for (int j = 0; j < ring_vertices; ++j) {
      const float a = static_cast<float>(j) / ring_vertices * 2 * pi;
      const ImVec2 p{c.x + ring_radius * std::cos(a), c.y + ring_radius * std::sin(a)};
      vertices.push_back(vertex(p, ring == rings));
    }
  }
}

}  // namespace

void paint_power_ring(ImDrawList& list, const PowerGradient& stops, ImVec2 centre, float radius) {
  static RingMesh mesh;  // the GUI thread's only
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  if (!mesh.made_for(stops, centre, radius, uv)) {
    mesh.make(stops, centre, radius, uv);
  }
  // These counts must match what is written below exactly: 3481 vertices and 6840 triangles, hence
  // 20520 indices.
  constexpr int vertex_count = 1 + rings * ring_vertices;
  constexpr int triangle_count = ring_vertices + (rings - 1) * 2 * ring_vertices;
  // One reservation: with 16-bit indices a full list moves to a new vertex offset
  // between meshes, never inside this one.
  list.PrimReserve(triangle_count * 3, vertex_count);
  // Read only after the reservation, which may restart the index count for a new vertex offset.
  const auto base = static_cast<ImDrawIdx>(list._VtxCurrentIdx);
  std::copy(mesh.vertices.begin(), mesh.vertices.end(), list._VtxWritePtr);
  // The copy bypasses ImGui's own vertex writers, so the write pointer and the index count are
  // moved on by hand.
  list._VtxWritePtr += vertex_count;
  list._VtxCurrentIdx += vertex_count;
  // Rings count from 1, as vertex 0 is the centre. The remainder closes the circle: j = 120 is
  // vertex 0 of the ring again.
  auto at = [&](int ring, int j) {
    return static_cast<ImDrawIdx>(base + 1 + (ring - 1) * ring_vertices + j % ring_vertices);
  };
  // A fan from the centre to ring 1 comes first; after it, two triangles fill each cell between
  // neighbouring rings.
  for (int j = 0; j < ring_vertices; ++j) {
    list.PrimWriteIdx(base);
    list.PrimWriteIdx(at(1, j));
    list.PrimWriteIdx(at(1, j + 1));
  }
  for (int ring = 1; ring < rings; ++ring) {
    for (int j = 0; j < ring_vertices; ++j) {
      list.PrimWriteIdx(at(ring, j));
      list.PrimWriteIdx(at(ring, j + 1));
      list.PrimWriteIdx(at(ring + 1, j + 1));
      list.PrimWriteIdx(at(ring, j));
      list.PrimWriteIdx(at(ring + 1, j + 1));
      list.PrimWriteIdx(at(ring + 1, j));
    }
  }
}

void power_button(ImDrawList& list, WindowControl& window, const Rect& rect, int phase,
                  bool hovered) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  const float radius = rect.width() / 2;
  const ImVec2 c = rect.center();
  const auto t = static_cast<float>(ImGui::GetTime());
  switch (phase) {
    case 0:
      shadow(list, rect, p.shadow_strong, 8 * s, 24 * s);
      shadow(list, rect, Color{1, 0, 2, 10}, 2, 4 * s);
      fill_circle(list, c, radius - 1, hovered ? p.fill_subtle : p.surface);
      stroke_circle(list, c, radius - 1, p.border, 2);
      power_icon(list, rect, p.text_faint);
      return;
    case 1: {
      shadow(list, rect, p.accent_glow, 12 * s, 32 * s);
      paint_power_ring(list, connecting_gradient, c, radius);
      const float track = radius + 6 * s - 1.5F;
      stroke_circle(list, c, track, p.accent_tint_strong, 3 * s);
      // One turn a second. At t = 0 the arc runs from -135 to -45 degrees, centred on the top.
      for (const ImVec2 point : power_ring_points(t * 2 * pi - 3 * pi / 4, c, track)) {
        list.PathLineTo(point);
      }
      list.PathStroke(to_imgui(p.accent), 0, 3 * s);
      power_icon(list, rect, white);
      window.request_redraw();
      return;
    }
    default:
      // The halos go first, so that the shadow and the disc are painted over them.
      for (const int ring : {1, 2}) {
        const PowerHalo halo = power_halo(ring, t, radius);
        stroke_circle(list, c, halo.radius, halo.color, halo.width);
      }
      shadow(list, rect, p.accent_glow_strong, 24 * s, 60 * s);
      paint_power_ring(list, connected_gradient, c, radius);
      power_icon(list, rect, white);
      window.request_redraw();
      return;
  }
}

}  // namespace quorvanet::gui
