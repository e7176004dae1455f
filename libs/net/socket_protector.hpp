#pragma once

// Keeps the program's own outbound sockets off the tunnel's split routes: each is
// bound with SO_BINDTODEVICE to the physical interface that carries the IPv4
// default route, found by a route dump and cached for a few seconds.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "engine/protect.hpp"
#include "net/routes.hpp"

namespace qn::net {

// Shared by std::shared_ptr between the engine and the session.
class SocketProtector final : public engine::Protect {
 public:
  // The default egress outside the excluded interface, as default_egress answers.
  using EgressLookup = std::function<std::optional<Egress>(std::optional<std::uint32_t> exclude)>;
  struct Options {
    std::shared_ptr<const MonotonicClock> clock = std::make_shared<SteadyClock>();
    EgressLookup lookup = default_egress;
  };

  SocketProtector() : SocketProtector(Options{}) {}
  explicit SocketProtector(Options options)
      : clock_(std::move(options.clock)), lookup_(std::move(options.lookup)) {}

  // The TUN interface, never taken as the egress; forgets the cached answer so
  // the next socket sees the routes as they are now.
  void set_tun_index(std::uint32_t index);
  // The physical interface: cached for less than 3 s, else looked up again.
  Result<std::uint32_t> egress_index();
  Result<void> protect(int fd) override;

 private:
  struct CachedEgress {
    std::chrono::steady_clock::time_point checked_at;
    std::uint32_t if_index = 0;
  };

  std::shared_ptr<const MonotonicClock> clock_;
  EgressLookup lookup_;
  std::atomic<std::uint32_t> tun_index_{0};  // 0: not known yet, nothing excluded
  // Held across the look-up, so a burst of callers makes one route dump.
  std::mutex mutex_;
  std::optional<CachedEgress> cache_;
};

}  // namespace qn::net
