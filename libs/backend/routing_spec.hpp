#pragma once

// Which traffic bypasses the tunnel: the routing part of every start and routing
// update, built from the user's settings and the routing list last received.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records/routing.hpp"
#include "base/build_info.hpp"
#include "base/environment.hpp"
#include "engine/start_params.hpp"

namespace qn::backend {

// The settings the routing reads; the shell fills it from its Config.
struct RoutingSettings {
  bool bypass_enabled = true;
  bool adblock = false;
  std::optional<std::string> home_country;
  std::vector<std::string> custom_domains;
  std::vector<std::string> custom_cidrs;
};

// The routing list the shell holds: none until one arrived.
struct HeldRoutingList {
  std::string slug;
  std::vector<api::RoutingRule> rules;
};

// Always direct: `stats_host` and the private, loopback, link-local, shared,
// multicast and broadcast ranges. With bypass on, also the home country's
// top-level domains, its routing list (when held for that country), the custom
// domains and ranges, and the home country's GeoIP entry.
engine::RoutingSpec build_routing_spec(const RoutingSettings& settings,
                                       const std::optional<HeldRoutingList>& list,
                                       const Environment& env = process_environment(),
                                       std::string_view stats_host = qn::stats_host);

}  // namespace qn::backend
