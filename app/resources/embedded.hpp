#pragma once

// Files built into the executable (see cmake/QnEmbed.cmake). Each one's bytes are
// followed by a zero byte outside the span, so a text can also be read as a C string.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorvanet::resources {

struct Embedded {
  std::string_view name;
  std::span<const std::uint8_t> bytes;
};

inline std::optional<std::span<const std::uint8_t>> find(std::span<const Embedded> files,
                                                         std::string_view name) {
  for (const auto& file : files) {
    if (file.name == name) {
      return file.bytes;
    }
  }
  return std::nullopt;
}

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace quorvanet::resources
