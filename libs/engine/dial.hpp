#pragma once

// How a flow leaves the engine: straight to its destination on a protected
// socket, or through the node, chosen by the route action.

#include <asio/awaitable.hpp>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "engine/outbound.hpp"
#include "engine/router.hpp"
#include "engine/stream.hpp"
#include "proto/vless/address.hpp"
#include "proto/vless/header.hpp"

namespace qn::engine {

// A proxied stream, the whole set-up bounded by the Outbound's handshake_timeout:
// "handshake timeout for {target}" when that passes first.
asio::awaitable<Result<OutboundStream>> dial_outbound(const Outbound& outbound,
                                                      const proto::Target& target,
                                                      proto::VlessCommand command,
                                                      ByteSpan first_data);

// Reject fails at once; Direct connects within 60 s and then writes the first
// data; Proxy dials the node with the Tcp command.
asio::awaitable<Result<OutboundStream>> connect_outbound(const Outbound& outbound,
                                                         RouteAction action,
                                                         const proto::Target& target,
                                                         ByteSpan first_data);

}  // namespace qn::engine
