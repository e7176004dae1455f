#pragma once

// The routing list of the home country: kept in routing_list.json, refreshed from
// the service once a week or when asked, and handed to the GUI.

#include <asio/awaitable.hpp>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/records/routing.hpp"
#include "backend/context.hpp"

namespace qn::backend {

inline constexpr std::string_view kRoutingListFile = "routing_list.json";

// The first list whose slug equals `slug` ignoring ASCII case.
const api::RoutingRuleSet* find_routing_list(std::span<const api::RoutingRuleSet> lists,
                                             std::string_view slug);

// Sends the cached list (whatever its slug), then, unless it is `slug`'s and fresh
// and `force` is off, fetches `slug`'s list and stores it. A 404 stores `slug` with
// no rules; any other failure logs WARN and keeps the cache.
asio::awaitable<void> refresh_routing_list(std::shared_ptr<BackendContext> ctx, std::string slug,
                                           bool force);

// Writes routing_list.json stamped now and sends the list to the GUI, also when
// the write failed.
asio::awaitable<void> store_routing_list(std::shared_ptr<BackendContext> ctx, std::string slug,
                                         std::vector<api::RoutingRule> rules);

}  // namespace qn::backend
