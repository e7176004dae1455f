#pragma once

// The connect task: prepares the tunnel side, then tries each country's servers in
// order (the cached list first, then a fresh one) until one tunnel is up, every
// country failed, the service rejected the session or another VPN is in the way.
// Every outcome reaches the GUI as events.

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "backend/context.hpp"
#include "engine/start_params.hpp"

namespace qn::backend {

// Aborted from outside by the command loop; it stops at its next wait and takes no
// step after it.
asio::awaitable<void> connect_flow(std::shared_ptr<BackendContext> ctx,
                                   std::vector<std::string> countries, engine::RoutingSpec routing);

}  // namespace qn::backend
