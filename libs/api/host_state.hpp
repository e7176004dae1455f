#pragma once

// Which API base URL a call tries first: the primary, unless a backup answered
// within the last 600 s. Pure functions of the state and the monotonic time, so the
// caller holds its lock only to compute or apply them.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qn::api {

using MonoTime = std::chrono::steady_clock::time_point;

// How long a backup that answered stays first.
inline constexpr std::chrono::seconds kPreferenceWindow{600};

struct HostState {
  // Never empty; index 0 is the primary, the rest backups in order of preference.
  std::vector<std::string> base_urls;
  // The backup that answered; at least 1 whenever `preferred_since` is set.
  std::size_t preferred = 0;
  std::optional<MonoTime> preferred_since;
};

// Drops every trailing "/", then empty entries and byte-exact repeats; keeps the order.
std::vector<std::string> normalize_base_urls(const std::vector<std::string>& urls);

// The indices of `base_urls` in the order a call tries them.
std::vector<std::size_t> host_order(const HostState& hosts, MonoTime now);

// After host `answered` gave a reply (a record, Http or BadResponse, never Network).
void update_preference(HostState& hosts, std::size_t answered, MonoTime now);

}  // namespace qn::api
