#pragma once

// A stand-alone tunnel simulation for GUI work and demonstrations: invented states
// and traffic counters, no helper and no network.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/vpn_controller.hpp"
#include "base/environment.hpp"

namespace qn::backend {

struct MockOptions {
  // Probing lasts this long, then one stats event follows per tick.
  std::chrono::steady_clock::duration probe_time = std::chrono::milliseconds(1100);
  std::chrono::steady_clock::duration tick = std::chrono::seconds(1);
  // Where QUORVANET_MOCK_FAIL is read.
  const Environment* environment = &process_environment();
  // Uniform numbers in [0, 1) for the rates' random walk.
  std::function<double()> uniform;
};

class MockVpnController final : public VpnController {
 public:
  explicit MockVpnController(asio::any_io_executor executor, MockOptions options = {});

  // VpnController
  PrepareReceiver prepare() const override;
  void connect(engine::StartParams params) const override;
  void disconnect() const override;
  void update_routing(engine::RoutingSpec routing) const override;
  void set_adblock(AdblockList domains) const override;
  std::optional<PingReceiver> ping(std::vector<std::string> hosts) const override;
  EventReceiver subscribe() const override;
  void shutdown() const override;

 private:
  asio::any_io_executor executor_;
  MockOptions options_;
  EventSender events_;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_;
};

// One simulated session: probing, then failed or connected and stats every tick,
// until `counter` moves past `generation`.
asio::awaitable<void> mock_session(std::vector<std::string> fail_list, std::string server,
                                   std::uint64_t generation, EventSender events,
                                   std::shared_ptr<std::atomic<std::uint64_t>> counter,
                                   MockOptions options);

// A rate in Mbit/s as bytes per second, truncated into u64 (negative gives 0).
std::uint64_t mbit_to_bytes_per_second(double mbit);

}  // namespace qn::backend
