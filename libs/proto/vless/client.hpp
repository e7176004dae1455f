#pragma once

// Opens the proxied stream on a TCP connection to the node: the REALITY TLS 1.3
// handshake, then the VLESS request with the first data, Vision when the flow
// asks for it. The TCP connect itself and the overall time limit are the caller's.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/random.hpp"
#include "proto/vless/address.hpp"
#include "proto/vless/client_config.hpp"
#include "proto/vless/header.hpp"
#include "proto/vless/stream.hpp"

namespace qn::proto {

struct ProxyStream {
  // Not an aggregate: GCC 12 can destroy aggregate temporaries of a co_await
  // expression twice.
  ProxyStream(VisionReader r, VisionWriter w) : reader(std::move(r)), writer(std::move(w)) {}

  VisionReader reader;
  VisionWriter writer;
};

// The flow the request carries: Vision for "xtls-rprx-vision" or
// "xtls-rprx-vision-udp443" with the Tcp or Mux command, else none.
std::optional<std::string_view> vless_flow(std::string_view configured, VlessCommand command);

// Errors carry the context "reality handshake" (TLS and authentication) or "send
// VLESS header" (the request). `random` must outlive the stream: Vision draws
// its padding from it. Dropping the operation closes the connection.
asio::awaitable<Result<ProxyStream>> open_proxy_stream(asio::ip::tcp::socket socket,
                                                       const VlessClientConfig& config,
                                                       const Target& target, VlessCommand command,
                                                       ByteSpan first_data, RandomSource& random,
                                                       const Clock& clock);

// As open_proxy_stream, with the REALITY settings given apart: tests set the
// certificate check aside for servers that cannot pass it (`verify_certificate`).
asio::awaitable<Result<ProxyStream>> open_proxy_stream_for_test(
    asio::ip::tcp::socket socket, const VlessClientConfig& config, RealityConfig reality,
    const Target& target, VlessCommand command, ByteSpan first_data, RandomSource& random,
    const Clock& clock);

}  // namespace qn::proto
