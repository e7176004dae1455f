// Bytes per second from two readings of a tunnel's counters.

#include "helper/traffic_rates.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qn::helper {
namespace {

using namespace std::chrono_literals;

TEST(TrafficRates, FromThePreviousSample) {
  // Case times are offsets from this fixed point, so no result depends on the real clock.
  const std::chrono::steady_clock::time_point t0{1000h};
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::optional<TrafficSample> previous;
    TrafficSample current;
    TrafficRates want;
  };
  // Rates are bytes * 1000 / elapsed milliseconds, rounded down: 999 bytes in 1500 ms give 666. A
  // counter that went backwards yields 0 for its own direction only, while the other still counts
  // 300 - 100 = 200. In the last case 2^62 * 1000 no longer fits 64 bits although the rate, 2^61,
  // does, so the product must not be clamped or wrapped before the division.
  const Case cases[] = {
      {"first sample", std::nullopt, {5000, 7000, t0}, {0, 0}},
      {"one second", TrafficSample{1000, 2000, t0}, {4000, 2500, t0 + 1s}, {3000, 500}},
      {"fractions truncated", TrafficSample{0, 0, t0}, {1000, 999, t0 + 1500ms}, {666, 666}},
      {"received counter dropped", TrafficSample{9000, 100, t0}, {10, 300, t0 + 1s}, {0, 200}},
      {"sent counter dropped", TrafficSample{100, 9000, t0}, {300, 10, t0 + 1s}, {200, 0}},
      {"no time passed counts as 1 ms", TrafficSample{0, 0, t0}, {5, 1, t0}, {5000, 1000}},
      {"under 1 ms counts as 1 ms", TrafficSample{0, 0, t0}, {5, 0, t0 + 10us}, {5000, 0}},
      {"huge delta clamps", TrafficSample{0, 0, t0}, {kMax, kMax - 1, t0 + 1ms}, {kMax, kMax}},
      {"large delta, no clamp", TrafficSample{0, 0, t0}, {1ull << 62, 0, t0 + 2s}, {1ull << 61, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrafficRates got = traffic_rates(c.previous, c.current);
    EXPECT_EQ(got.rx_bps, c.want.rx_bps);
    EXPECT_EQ(got.tx_bps, c.want.tx_bps);
  }
}

}  // namespace
}  // namespace qn::helper
