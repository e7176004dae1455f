#include "base/clock.hpp"

namespace qn {

std::uint32_t unix_seconds_u32(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  if (secs < 0) {
    return 0;
  }
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(secs));
}

}  // namespace qn
