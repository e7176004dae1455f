#pragma once

// How the engine reaches the proxy node. Built once, never changed, shared by the
// engine, the mux pool, every dial and the probe.

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>

#include "base/async/resolver.hpp"
#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/random.hpp"
#include "engine/protect.hpp"
#include "engine/stream.hpp"
#include "proto/vless/address.hpp"
#include "proto/vless/client_config.hpp"
#include "proto/vless/header.hpp"

namespace qn::engine {

struct Outbound;

// Stands in for the whole road to the node (TCP, TLS, VLESS) where a test peer
// cannot speak REALITY. The product never sets one.
class NodeDialerForTest {
 public:
  virtual ~NodeDialerForTest() = default;
  virtual asio::awaitable<Result<OutboundStream>> dial(const Outbound& outbound,
                                                       const proto::Target& target,
                                                       proto::VlessCommand command,
                                                       ByteSpan first_data) const = 0;
};

struct Outbound {
  proto::VlessClientConfig config;
  // Each TCP connect to the node.
  std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds(10);
  // One whole dial: resolution, connects, handshake and request.
  std::chrono::steady_clock::duration handshake_timeout = std::chrono::seconds(60);
  // Applied to every outbound socket before it connects or binds.
  std::shared_ptr<Protect> protect;
  // The handshakes' random bytes and time: the OS's CSPRNG (thread-safe) and the
  // wall clock unless a test hands in fixed ones.
  std::shared_ptr<RandomSource> random = std::make_shared<OsRandom>();
  std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
  // The node's host name is resolved here; empty means the system resolver. Tests
  // set a stand-in so that no query leaves the machine.
  std::shared_ptr<const async::Resolver> resolver;
  // Empty in the product: the node is dialled as above.
  std::shared_ptr<const NodeDialerForTest> dialer_for_test;
};

}  // namespace qn::engine
