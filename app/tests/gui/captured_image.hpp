#pragma once

// A window capture read back for pixel probes: straight RGBA, as in the PNG.

#include <stb_image.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "gui/theme/color.hpp"

namespace quorvanet::gui {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  bool empty() const { return rgba.empty(); }
  Color at(int x, int y) const {
    const auto* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// An empty image when the file cannot be read.
inline Image load_png(const std::filesystem::path& path) {
  Image image;
  int channels = 0;
  stbi_uc* pixels = stbi_load(path.c_str(), &image.width, &image.height, &channels, 4);
  if (pixels != nullptr) {
    image.rgba.assign(pixels, pixels + static_cast<std::size_t>(image.width) * image.height * 4);
    stbi_image_free(pixels);
  }
  return image;
}

// The palette's opaque entries as the PNG holds them.
inline Color opaque(Color c) { return {c.r, c.g, c.b, 255}; }

// A premultiplied colour painted over an opaque one, as the PNG holds it.
inline Color over(Color top, Color below) {
  auto mix = [&](std::uint8_t t, std::uint8_t b) {
    return static_cast<std::uint8_t>(std::lround(t + b * (255 - top.a) / 255.0));
  };
  return {mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b), 255};
}

}  // namespace quorvanet::gui
