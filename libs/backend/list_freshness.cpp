/*
 * Measures a cached list's age and holds it against one limit; at exactly 604800 seconds the
 * routing list is stale while the ad-block list is still fresh.
 */
#include "backend/list_freshness.hpp"

#include "base/clock.hpp"

namespace qn::backend {

std::uint64_t list_age(std::chrono::system_clock::time_point now, std::uint64_t fetched_at) {
  const std::uint64_t seconds = unix_seconds(now);
  // An unsigned difference would wrap to a huge age.
  return seconds > fetched_at ? seconds - fetched_at : 0;
}

bool routing_list_stale(std::chrono::system_clock::time_point now, std::uint64_t fetched_at) {
  return list_age(now, fetched_at) >= kListFreshSeconds;
}

bool adblock_list_stale(std::chrono::system_clock::time_point now, std::uint64_t fetched_at) {
  return list_age(now, fetched_at) > kListFreshSeconds;
}

}  // namespace qn::backend
