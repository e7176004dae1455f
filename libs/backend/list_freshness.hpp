#pragma once

// How long the service's routing and ad-block lists are trusted in the cache.

#include <chrono>
#include <cstdint>

namespace qn::backend {

inline constexpr std::uint64_t kListFreshSeconds = 7 * 24 * 60 * 60;

// Seconds since `fetched_at` at `now`; 0 when `fetched_at` lies ahead (or the
// clock reads before 1970, which makes both lists fresh).
std::uint64_t list_age(std::chrono::system_clock::time_point now, std::uint64_t fetched_at);

// Stale from the seventh day on.
bool routing_list_stale(std::chrono::system_clock::time_point now, std::uint64_t fetched_at);
// Stale once the seventh day has passed.
bool adblock_list_stale(std::chrono::system_clock::time_point now, std::uint64_t fetched_at);

}  // namespace qn::backend
