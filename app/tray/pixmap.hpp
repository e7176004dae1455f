#pragma once

// The tray icon: a lightning bolt, 48 × 48 pixels of ARGB32 in network byte order
// (A, R, G, B per pixel, top row first), its colour straight, not premultiplied.

#include <cstdint>
#include <vector>

namespace quorvanet::tray {

inline constexpr int icon_size = 48;

// Grey while off or connecting, violet when connected; each colour is drawn once.
const std::vector<std::uint8_t>& tray_icon(std::uint8_t status);

}  // namespace quorvanet::tray
