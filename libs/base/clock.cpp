/*
 * Turns wall-clock time points into unsigned Unix seconds, the 32-bit form built on the 64-bit
 * one.
 */
#include "base/clock.hpp"

namespace qn {

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // Without the clamp, -1 would wrap to 2^64 - 1.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::uint32_t unix_seconds_u32(std::chrono::system_clock::time_point t) {
  return static_cast<std::uint32_t>(unix_seconds(t));
}

}  // namespace qn
