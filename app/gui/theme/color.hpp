#pragma once

// A colour as the GUI stores it: R, G, B, A bytes with alpha premultiplied.

#include <cmath>
#include <cstdint>

namespace quorvanet::gui {

struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;

  friend bool operator==(const Color&, const Color&) = default;

  // From eight hex digits RRGGBBAA, already premultiplied.
  static constexpr Color hex(std::uint32_t rrggbbaa) {
    return {static_cast<std::uint8_t>(rrggbbaa >> 24), static_cast<std::uint8_t>(rrggbbaa >> 16),
            static_cast<std::uint8_t>(rrggbbaa >> 8), static_cast<std::uint8_t>(rrggbbaa)};
  }
  // From straight components: each channel becomes round(c * a / 255).
  static Color from_straight(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    auto times_alpha = [a](std::uint8_t c) {
      return static_cast<std::uint8_t>(std::lround(c * a / 255.0));
    };
    return {times_alpha(r), times_alpha(g), times_alpha(b), a};
  }
  static constexpr Color opaque(std::uint32_t rrggbb) { return hex(rrggbb << 8 | 0xFF); }
};

inline constexpr Color transparent{};

// Every premultiplied channel times `factor`, rounded: the colour faded as a whole.
inline Color times_each_channel(Color c, float factor) {
  auto times = [factor](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::lround(std::fmin(v * factor, 255.0F)));
  };
  return {times(c.r), times(c.g), times(c.b), times(c.a)};
}

inline constexpr Color white = Color::opaque(0xFFFFFF);
inline constexpr Color white_85 = Color::hex(0xD9D9D9D9);  // white at 85%

}  // namespace quorvanet::gui
