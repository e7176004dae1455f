/*
 * Cleans the list of base URLs, turns it into an order of indices to try, and updates the
 * preference after an answer. The preferred index refers to a position in the cleaned list, so
 * reordering that list would make it name another host.
 */
#include "api/host_state.hpp"

#include <algorithm>
#include <cassert>
#include <numeric>

namespace qn::api {

namespace {

// Whole seconds since the window began are at most 599, or the clock went backwards.
bool within_window(MonoTime since, MonoTime now) {
  return now < since ||
         std::chrono::duration_cast<std::chrono::seconds>(now - since) < kPreferenceWindow;
}

}  // namespace

std::vector<std::string> normalize_base_urls(const std::vector<std::string>& urls) {
  std::vector<std::string> kept;
  for (const std::string& url : urls) {
    std::string_view trimmed = url;
    while (trimmed.ends_with('/')) {
      trimmed.remove_suffix(1);
    }
    // A URL of nothing but slashes is empty by now. "a//" after "a" trims to a repeat, and the
    // first one keeps its place.
    if (trimmed.empty() || std::ranges::find(kept, trimmed) != kept.end()) {
      continue;
    }
    kept.emplace_back(trimmed);
  }
  return kept;
}

std::vector<std::size_t> host_order(const HostState& hosts, MonoTime now) {
  std::vector<std::size_t> order(hosts.base_urls.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (hosts.preferred_since && within_window(*hosts.preferred_since, now)) {
    // `preferred` is an index a call answered on, so it is in `order`.
    assert(hosts.preferred < order.size());
    const auto at = std::ranges::find(order, hosts.preferred);
    // Moves one index to the front and keeps the rest in order: with four hosts and 2 preferred, 0
    // 1 2 3 becomes 2 0 1 3.
    std::rotate(order.begin(), at, at + 1);
  }
  return order;
}

void update_preference(HostState& hosts, std::size_t answered, MonoTime now) {
  if (answered == 0) {
    hosts.preferred_since.reset();
  } else if (!hosts.preferred_since || hosts.preferred != answered) {
    hosts.preferred = answered;
    hosts.preferred_since = now;
  } else if (!within_window(*hosts.preferred_since, now)) {
    // Inside the window the start stays put, so repeated answers do not extend it and the primary
    // gets its turn after 600 s.
    hosts.preferred_since = now;
  }
}

}  // namespace qn::api
