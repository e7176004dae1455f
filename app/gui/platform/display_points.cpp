#include "gui/platform/display_points.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvanet::gui {

namespace {

// The renderer takes the framebuffer as (int)(points × scale): the points must
// never give a pixel fewer than the window has.
float points_spanning(float pixels, float scale) {
  float points = pixels / scale;
  while (static_cast<int>(points * scale) < static_cast<int>(pixels)) {
    points = std::nextafter(points, std::numeric_limits<float>::infinity());
  }
  return points;
}

}  // namespace

void frame_in_points(ImGuiIO& io, float scale) {
  io.DisplaySize = {points_spanning(io.DisplaySize.x, scale),
                    points_spanning(io.DisplaySize.y, scale)};
  io.DisplayFramebufferScale = {scale, scale};
  if (ImGui::IsMousePosValid(&io.MousePos)) {
    io.MousePos = {io.MousePos.x / scale, io.MousePos.y / scale};
  }
}

int window_pixels(float points, float scale) {
  return std::max(1, static_cast<int>(std::lround(points * scale)));
}

void curve_tolerances(ImGuiStyle& style, float scale) {
  // ImGui's own values, meant as pixels.
  const ImGuiStyle defaults;
  style.CurveTessellationTol = defaults.CurveTessellationTol / scale;
  style.CircleTessellationMaxError = defaults.CircleTessellationMaxError / scale;
}

}  // namespace quorvanet::gui
