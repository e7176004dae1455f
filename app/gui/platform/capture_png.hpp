#pragma once

// The window's image as a PNG file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace quorvanet::gui {

// RGBA rows as OpenGL reads them (bottom row first, alpha premultiplied) to the
// bytes of a PNG with straight alpha, top row first.
std::string encode_framebuffer_png(std::vector<std::uint8_t> rgba, int width, int height);

// Reads the current GL framebuffer (after drawing, before the swap) and writes it
// to `path` atomically, mode 0644.
qn::Result<void> capture_png(const std::filesystem::path& path, int width, int height);

}  // namespace quorvanet::gui
