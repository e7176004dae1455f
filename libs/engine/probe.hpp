#pragma once

// Checks that the node really carries traffic before anything on the host
// changes: one small HTTP request through a full proxy connection.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "engine/outbound.hpp"

namespace qn::engine {

// The request, sent as the proxy connection's first data.
Bytes probe_request(std::string_view host, std::string_view path);

// True when the node answered with an HTTP reply (any status), false otherwise;
// `timeout` bounds the dial and the read together. Never fails: why a probe gave
// false is logged.
asio::awaitable<bool> probe_node(const Outbound& outbound, std::string host, std::uint16_t port,
                                 std::string path, std::chrono::steady_clock::duration timeout);

}  // namespace qn::engine
