/*
 * Reads the framebuffer back through OpenGL and saves it as a PNG. OpenGL returns the bottom row
 * first with colour premultiplied by alpha, while PNG wants the top row first and straight alpha,
 * so the pixels are converted before encoding. Only capture_png() needs a current GL context; the
 * encoder works on its own copy of the pixels.
 */
#include "gui/platform/capture_png.hpp"

#include <GL/gl.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstring>

#include "base/file.hpp"

namespace quorvanet::gui {

namespace {

void flip_rows(std::vector<std::uint8_t>& rgba, std::size_t stride, int height) {
  std::vector<std::uint8_t> row(stride);
  // An odd height leaves the middle row in place: of 5 rows, 0 swaps with 4 and 1 with 3.
  for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    auto* a = rgba.data() + static_cast<std::size_t>(top) * stride;
    auto* b = rgba.data() + static_cast<std::size_t>(bottom) * stride;
    std::memcpy(row.data(), a, stride);
    std::memcpy(a, b, stride);
    std::memcpy(b, row.data(), stride);
  }
}

// Opaque and empty pixels are already straight.
void unpremultiply(std::vector<std::uint8_t>& rgba) {
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned a = rgba[i + 3];
    if (a == 0 || a == 255) {
      continue;
    }
    for (std::size_t c = 0; c < 3; ++c) {
      // With c = 64 and a = 128 this is 32768 / 256 = 128. A channel above its alpha would pass
      // 255, so the result is clamped before the narrowing cast.
      const unsigned straight = (rgba[i + c] * 255U * 2 + a) / (2 * a);  // trunc(c*255/a + 0.5)
      rgba[i + c] = static_cast<std::uint8_t>(std::min(straight, 255U));
    }
  }
}

void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<std::size_t>(size));
}

}  // namespace

std::string encode_framebuffer_png(std::vector<std::uint8_t> rgba, int width, int height) {
  const auto stride = static_cast<std::size_t>(width) * 4;
  flip_rows(rgba, stride, height);
  unpremultiply(rgba);
  std::string png;
  stbi_write_png_to_func(append_bytes, &png, width, height, 4, rgba.data(),
                         static_cast<int>(stride));
  return png;
}

qn::Result<void> capture_png(const std::filesystem::path& path, int width, int height) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  // Rows must be packed tightly to fit `rgba`: at an alignment of 8, an odd width would add 4
  // bytes to each row.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  const std::string png = encode_framebuffer_png(std::move(rgba), width, height);
  if (png.empty()) {
    return qn::io_other("encode png");
  }
  return qn::write_file_atomically(path, png, 0644);
}

}  // namespace quorvanet::gui
