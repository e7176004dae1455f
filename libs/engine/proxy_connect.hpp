#pragma once

// One proxied stream through the node: a protected TCP connection to the node,
// then the REALITY handshake and the VLESS request on it.

#include <asio/awaitable.hpp>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "engine/outbound.hpp"
#include "proto/vless/client.hpp"

namespace qn::engine {

// Connects to the config's `server_ip` when known, else to `server` (resolved,
// each address in turn, each attempt bounded by `connect_timeout`). A connect
// failure carries the context "TCP connect to node {server}:{port}". Sets no
// bound of its own on the whole operation: the caller does.
asio::awaitable<Result<proto::ProxyStream>> connect_proxy(const Outbound& outbound,
                                                          const proto::Target& target,
                                                          proto::VlessCommand command,
                                                          ByteSpan first_data);

}  // namespace qn::engine
