/*
 * Draws the tray's bolt as rows of pixels in the byte order alpha, red, green, blue. Each pixel's
 * alpha comes from how many of its 16 sample points lie inside the polygon.
 */
#include "tray/pixmap.hpp"

#include <array>

#include "tray/tray_state.hpp"

namespace quorvanet::tray {

namespace {

struct Point {
  double x;
  double y;
};

// Corners in pixel units, in order around the outline; inside() joins the last to the first.
constexpr std::array<Point, 6> bolt = {
    {{28.6, 1.92}, {12.96, 27.68}, {22.16, 27.68}, {19.4, 46.08}, {35.04, 20.32}, {25.84, 20.32}}};
constexpr std::array<double, 4> sample_offsets = {0.125, 0.375, 0.625, 0.875};

struct Rgb {
  std::uint8_t r;
  std::uint8_t g;
  std::uint8_t b;
};

constexpr Rgb grey{142, 142, 163};
constexpr Rgb violet{123, 91, 255};

// Even-odd rule with a ray to the right; an edge counts for y0 <= y < y1.
bool inside(Point p) {
  bool in = false;
  for (std::size_t i = 0; i < bolt.size(); ++i) {
    Point a = bolt[i];
    Point b = bolt[(i + 1) % bolt.size()];
    if (a.y > b.y) {
      std::swap(a, b);
    }
    // Also skips level edges, where a.y equals b.y, so the division below never divides by zero.
    if (p.y < a.y || p.y >= b.y) {
      continue;
    }
    const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
    if (x > p.x) {
      in = !in;
    }
  }
  return in;
}

std::vector<std::uint8_t> draw(Rgb colour) {
  std::vector<std::uint8_t> pixels;
  pixels.reserve(std::size_t{icon_size} * icon_size * 4);
  for (int j = 0; j < icon_size; ++j) {
    for (int i = 0; i < icon_size; ++i) {
      int k = 0;
      for (const double a : sample_offsets) {
        for (const double b : sample_offsets) {
          k += inside({i + a, j + b}) ? 1 : 0;
        }
      }
      if (k == 0) {
        pixels.insert(pixels.end(), {0, 0, 0, 0});
      } else {
        // All 16 samples give 255 and 8 give 127; the colour bytes are not scaled by the alpha.
        pixels.insert(pixels.end(),
                      {static_cast<std::uint8_t>(k * 255 / 16), colour.r, colour.g, colour.b});
      }
    }
  }
  return pixels;
}

}  // namespace

// Both icons are drawn on the first call and kept, so the reference stays valid; any status but
// status_on gets the grey one.
const std::vector<std::uint8_t>& tray_icon(std::uint8_t status) {
  static const std::vector<std::uint8_t> off = draw(grey);
  static const std::vector<std::uint8_t> on = draw(violet);
  return status == status_on ? on : off;
}

}  // namespace quorvanet::tray
