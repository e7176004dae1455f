#pragma once

// The UUID byte vectors are written against: 00 01 02 ... 0f.

#include <array>
#include <cstdint>

namespace qn::proto::test {

inline std::array<std::uint8_t, 16> counting_uuid() {
  std::array<std::uint8_t, 16> u;
  for (int i = 0; i < 16; ++i) {
    u[i] = static_cast<std::uint8_t>(i);
  }
  return u;
}

}  // namespace qn::proto::test
