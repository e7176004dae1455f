#pragma once

// The task of one TCP flow: waits briefly for the application's first bytes to
// find a host name, decides the route, dials the outbound (always to the address
// the application connected to, never to the name) and relays. It speaks to the
// stack thread only through TcpOps, and ends every flow with exactly one Close or
// Abort, unless the table aborted it (then it sends and logs nothing).

#include <asio/awaitable.hpp>

#include "engine/tcp_flow.hpp"

namespace qn::engine {

asio::awaitable<void> tcp_flow_task(FlowTaskArgs args);

}  // namespace qn::engine
