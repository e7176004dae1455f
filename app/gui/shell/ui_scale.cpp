#include "gui/shell/ui_scale.hpp"

#include <cmath>

namespace quorvanet::gui {

thread_local float UI_SCALE = 1.0F;

namespace {

float pixels_per_point = 1.0F;
// A position made of pixel-aligned parts lands a hair below its pixel edge once
// multiplied back (2/3 × 1.5): that hair must not floor it a whole pixel lower.
constexpr float pixel_hair = 1e-3F;

}  // namespace

float display_scale() { return pixels_per_point; }

void set_display_scale(float scale) { pixels_per_point = scale; }

float round_to_pixel(float points) {
  return std::round(points * pixels_per_point) / pixels_per_point;
}

float floor_to_pixel(float points) {
  return std::floor(points * pixels_per_point + pixel_hair) / pixels_per_point;
}

}  // namespace quorvanet::gui
