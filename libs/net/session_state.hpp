#pragma once

// What a Session holds, shared by the start, the stop and the watchdog.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "net/session.hpp"

namespace qn::net {

struct Session::State {
  // First, so it is released last.
  StateLock lock;
  std::shared_ptr<SocketProtector> protector;
  // Shares the protector through its Protect interface.
  std::shared_ptr<engine::Engine> engine;
  NetConfig net_config;
  std::vector<std::string> direct_extras;
  std::vector<asio::ip::address_v4> node_addrs;
  std::uint32_t tun_index = 0;
  // Taken out by stop.
  std::optional<Journal> journal;
  std::optional<engine::TunStack> stack;
  // Routes this session added and has not removed.
  std::vector<RouteSpec> installed;
  // The node host routes found present when the session came up or last moved:
  // the watchdog puts them back when they vanish.
  std::vector<RouteSpec> watched;
  // The physical path the node routes use.
  std::optional<Egress> egress;
  // When the watchdog last restored or rebuilt routes.
  std::optional<std::chrono::steady_clock::time_point> last_repair;
  PathProbe path_probe;
  std::shared_ptr<const MonotonicClock> clock;
};

}  // namespace qn::net
