/*
 * Keeps what state it has in function-local statics: one start time for the process and one
 * generator state per thread, each set on first use, so no set-up call is needed.
 */
#include "tcpip/port.hpp"

#include <chrono>
#include <cstring>
#include <string_view>

#include "base/log.hpp"
#include "base/text.hpp"

namespace qn::tcpip {

std::uint32_t sys_now() {
  using namespace std::chrono;
  static const steady_clock::time_point start = steady_clock::now();
  const auto now = steady_clock::now();
  if (now < start) {
    return 0;
  }
  // The cast drops the high bits, so compare two readings by unsigned difference, not by size.
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(now - start).count());
}

std::uint32_t lwip_rand() {
  thread_local std::uint64_t state = 0;
  // Zero doubles as "not seeded yet".
  if (state == 0) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Bit 0 set: xorshift never leaves a non-zero state.
    state = ts.tv_sec >= 0 ? (static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
                              static_cast<std::uint64_t>(ts.tv_nsec)) |
                                 1
                           : 0x9E3779B97F4A7C15ull;
  }
  std::uint64_t x = state;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  state = x;
  return static_cast<std::uint32_t>(x >> 32);
}

void lwip_log_sink(int priority, const char* text) {
  constexpr std::string_view kWriteFull = "[Bridge] tcp_write: err=-1 ";
  const std::string_view t(text);
  log::Level level = priority <= 5 ? log::Level::Debug : log::Level::Error;
  // The trailing space in the prefix matters: "err=-1 " matches, while "err=-11 " and "err=-13 "
  // stay errors.
  if (priority >= 6 && t.starts_with(kWriteFull)) {
    level = log::Level::Debug;
  }
  if (log::enabled(level)) {
    log::write(level, "lwip",
               utf8_lossy({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()}));
  }
}

}  // namespace qn::tcpip
