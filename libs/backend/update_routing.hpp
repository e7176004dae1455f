#pragma once

// A routing change while a tunnel is up.

#include <asio/awaitable.hpp>
#include <memory>

#include "backend/context.hpp"
#include "engine/start_params.hpp"

namespace qn::backend {

// Refreshes the ad-block list first when the routing blocks ads, then hands the routing
// to the controller.
asio::awaitable<void> update_routing_task(std::shared_ptr<BackendContext> ctx,
                                          engine::RoutingSpec routing);

}  // namespace qn::backend
