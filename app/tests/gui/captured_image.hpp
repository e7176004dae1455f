#pragma once

// A window capture read back for pixel probes: straight RGBA, as in the PNG.

#include <stb_image.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "gui/color.hpp"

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

}  // namespace quorvanet::gui
