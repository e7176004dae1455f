/*
 * Turns byte counts and rates into the texts and the meter level that the screens show, in decimal
 * units: 1,250,000 bytes per second are 10 Mbit/s. While disconnected, the speed is a dash and no
 * segment lights up, whatever the rate.
 */
#include "gui/screens/bandwidth.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace quorvanet::gui {

namespace {

constexpr std::uint8_t glow_alpha = 136;

}  // namespace

double mbps(std::uint64_t bytes_per_second) {
  return static_cast<double>(bytes_per_second) * 8 / 1e6;
}

std::string speed_text(bool connected, std::uint64_t bytes_per_second) {
  if (!connected) {
    return "\u2014";
  }
  const double speed = mbps(bytes_per_second);
  // The test comes before rounding, so 9.96 is printed as "10.0" and 10 as "10".
  if (speed < 10) {
    return fmt::format("{:.1f}", speed);
  }
  // "{:.0f}" would round 12.5 to even.
  return fmt::format("{}", std::llround(speed));
}

std::string gigabytes_text(std::uint64_t bytes) {
  const double gb = static_cast<double>(bytes) / 1e9;
  return gb < 10 ? fmt::format("{:.2f}", gb) : fmt::format("{:.1f}", gb);
}

int lit_segments(bool connected, std::uint64_t bytes_per_second, double full_scale_mbps) {
  if (!connected) {
    return 0;
  }
  // Rates above full scale light the whole meter. full_scale_mbps must be above zero, since 0 / 0
  // gives no usable level.
  const double level = std::clamp(mbps(bytes_per_second) / full_scale_mbps, 0.0, 1.0);
  return static_cast<int>(std::lround(level * meter_segments));
}

SegmentColors lit_segment_colors(int index) {
  if (index < first_amber_segment) {
    return {Color::from_straight(16, 208, 104, glow_alpha), Color::opaque(0x10D068)};
  }
  return {Color::from_straight(255, 176, 32, glow_alpha), Color::opaque(0xFFB020)};
}

}  // namespace quorvanet::gui
