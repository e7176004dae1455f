/*
 * Turns two counter readings into whole bytes per second: the elapsed time is worked out once,
 * then each direction is divided by it on its own, so one counter going backwards does not affect
 * the other's rate.
 */
#include "helper/traffic_rates.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qn::helper {

namespace {

constexpr double kShortestElapsed = 0.001;

double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
  // Split so that the seconds and the remainder convert to double separately: 2.5 s becomes 2 and
  // 500000000 ns. The floor also covers equal or reversed time points, so the divisor is never
  // zero or negative.
  const auto elapsed = to - from;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return std::max(static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9,
                  kShortestElapsed);
}

// Truncated toward zero and held within the u64 range (2^64 itself is out of it).
std::uint64_t per_second(std::uint64_t now, std::uint64_t before, double seconds) {
  if (now < before) {
    return 0;
  }
  const double rate = std::trunc(static_cast<double>(now - before) / seconds);
  if (!(rate > 0)) {
    return 0;
  }
  // Must come before the cast, because converting a double outside the integer's range is
  // undefined.
  if (rate >= 18446744073709551616.0) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(rate);
}

}  // namespace

TrafficRates traffic_rates(const std::optional<TrafficSample>& previous,
                           const TrafficSample& current) {
  if (!previous) {
    return {};
  }
  const double seconds = seconds_between(previous->at, current.at);
  return {per_second(current.received, previous->received, seconds),
          per_second(current.sent, previous->sent, seconds)};
}

}  // namespace qn::helper
