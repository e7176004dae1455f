#pragma once

// How the engine reaches the proxy node. Built once, never changed, shared by the
// engine, the mux pool, every dial and the probe.

#include <chrono>
#include <memory>

#include "base/clock.hpp"
#include "base/random.hpp"
#include "engine/protect.hpp"
#include "proto/vless/client_config.hpp"

namespace qn::engine {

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
};

}  // namespace qn::engine
