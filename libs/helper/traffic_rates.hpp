#pragma once

// Bytes per second between two readings of a tunnel's byte counters.

#include <chrono>
#include <cstdint>
#include <optional>

namespace qn::helper {

struct TrafficSample {
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
  std::chrono::steady_clock::time_point at;
};

struct TrafficRates {
  std::uint64_t rx_bps = 0;
  std::uint64_t tx_bps = 0;

  friend bool operator==(const TrafficRates&, const TrafficRates&) = default;
};

// Both 0 without a previous sample. The time between the samples counts as at
// least 1 ms; a counter that went down (a new tunnel) gives 0, not a wrapped value.
TrafficRates traffic_rates(const std::optional<TrafficSample>& previous,
                           const TrafficSample& current);

}  // namespace qn::helper
