#pragma once

// SVG bytes rasterised by librsvg into straight-alpha RGBA, as the GPU blends it.

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace quorvanet::gui {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // rows top to bottom, R G B A per pixel
};

// The document scaled to fit width × height (its aspect kept, centred).
qn::Result<RgbaImage> rasterize_svg(std::span<const std::uint8_t> svg, int width, int height);

}  // namespace quorvanet::gui
