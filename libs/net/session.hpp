#pragma once

// One connected tunnel as the host sees it: the state lock, the journal of host
// changes, the TUN interface, the routes, the DNS settings, the socket protector
// and the running packet engine. The start changes nothing on the host until the
// node has been resolved and probed, and takes everything back when a later step
// fails; check_network keeps the node routes on the physical path.

#include <asio/awaitable.hpp>
#include <asio/ip/address_v4.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/async/resolver.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "engine/engine.hpp"
#include "engine/router.hpp"
#include "engine/stack.hpp"
#include "net/config.hpp"
#include "net/journal.hpp"
#include "net/routes.hpp"
#include "net/socket_protector.hpp"
#include "proto/vless/client_config.hpp"

namespace qn::net {

// The exclusive flock on netstate.lock in the state directory, across processes.
// It lasts exactly as long as the descriptor is open.
class StateLock {
 public:
  // Busy when another process holds it; never waits.
  static Result<StateLock> acquire(const std::filesystem::path& state_dir);

 private:
  explicit StateLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// The HTTP request that proves the node carries traffic before the host changes.
struct ProbeTarget {
  std::string host;
  std::string path;
  std::uint16_t port = 80;
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(8);
};

// Whether the kernel would route the nodes out of the interface (path_probe).
using PathProbe =
    std::function<bool(std::uint32_t if_index, std::span<const asio::ip::address_v4> nodes)>;

// Everything a tunnel start needs.
struct SessionConfig {
  // The start itself reads server, port and server_ip.
  proto::VlessClientConfig node;
  engine::RouterRules rules;
  NetConfig net;
  // None: the node is not probed.
  std::optional<ProbeTarget> probe;

  // Test seams; the defaults are the production ones.
  std::shared_ptr<const async::Resolver> resolver{std::shared_ptr<void>(),
                                                  &async::system_resolver()};
  PathProbe path_probe = net::path_probe;
  std::shared_ptr<const MonotonicClock> clock = std::make_shared<SteadyClock>();
  Journal::Options journal{};
};

class Session;

// Brings the tunnel up. Yields only while resolving the node and while probing;
// every other step blocks the calling thread. Busy, OtherVpn and ProbeFailed come
// back without a context above them.
asio::awaitable<Result<Session>> start_tunnel_session(SessionConfig config);

// Moved, never copied. Dropping a session that was not stopped stops it first,
// then releases the state lock.
class Session {
 public:
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  // Stops the packet engine (joining the "lwip" thread: call it through
  // run_blocking, never on an io thread), closes the mux sessions and rolls the
  // journal back: the number of undo steps that failed. Later calls do nothing
  // and return 0.
  std::size_t stop();

  // One watchdog round: follows a changed physical network, restores vanished
  // node routes, rebuilds them when the path fails a probe. True when routes were
  // added. The caller keeps other users of the session out meanwhile.
  bool check_network();

  // The node's host name and each node address, the router's extra always-direct
  // entries.
  const std::vector<std::string>& direct_extras() const;
  const std::shared_ptr<engine::Engine>& engine() const;
  // None once stopped.
  const engine::TunStack* stack() const;
  const NetConfig& net_config() const;
  const std::vector<asio::ip::address_v4>& node_addrs() const;

  struct State;

 private:
  friend asio::awaitable<Result<Session>> start_tunnel_session(SessionConfig config);
  explicit Session(std::unique_ptr<State> state);

  // Repeats the protector's TUN index, which empties its cache, and closes the mux
  // sessions: both may still point at the old path.
  void repair_reset();
  bool restore_vanished(const Egress& now, std::span<const RouteSpec> missing);
  bool rebuild_routes(const Egress& now);
  bool move_routes(const Egress& now);

  std::unique_ptr<State> s_;
};

}  // namespace qn::net
