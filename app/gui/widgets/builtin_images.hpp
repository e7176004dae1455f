#pragma once

// The built-in icons and flags under their URIs: "bytes://svg/{name}.svg" and
// "bytes://flag/{code}.svg".

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorvanet::gui {

std::optional<std::span<const std::uint8_t>> builtin_image(std::string_view uri);

}  // namespace quorvanet::gui
