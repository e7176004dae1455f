#pragma once

// A client's routing and ad-block lists turned into the router's input.

#include <string>
#include <vector>

#include "engine/router.hpp"
#include "engine/start_params.hpp"

namespace qn::helper {

// The four direct lists as they are; each always-direct entry holding '/' to cidrs,
// a whole IP address to always_direct, anything else to always_direct and exact;
// the ad-block list only while the routing's switch is on. Texts unchanged, order
// kept, nothing de-duplicated.
engine::RouterRules prepare_routing(const engine::RoutingSpec& routing,
                                    const std::vector<std::string>& adblock_domains);

// The entries the engine can use as ad-block rules, unchanged and in order.
std::vector<std::string> keep_valid_domains(const std::vector<std::string>& domains);

}  // namespace qn::helper
