/*
 * Plays a tunnel without one: connect starts a coroutine that broadcasts invented states and
 * traffic, and disconnect reports the stop. The two share an atomic generation counter, which both
 * raise. A session remembers the value it was started with and ends quietly once the counter
 * differs, so no handle to it is needed. Subscribers get their events from the one broadcast
 * channel.
 */
#include "backend/mock_controller.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <random>

#include "base/async/task.hpp"
#include "base/async/timeout.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace qn::backend {

namespace {

using helper::TunnelState;
using State = controller_event::State;

constexpr std::size_t mock_event_capacity = 64;

double thread_uniform() {
  // One generator per thread, so concurrent draws need no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

bool fails(const std::vector<std::string>& fail_list, const std::string& server) {
  return std::ranges::any_of(
      fail_list, [&](const std::string& entry) { return entry == server || entry == "*"; });
}

// A variable that is unset or not valid UTF-8 gives an empty list, so no server fails; a "*" entry
// fails every server.
std::vector<std::string> mock_fail_list(const Environment& environment) {
  const auto text = environment.get("QUORVANET_MOCK_FAIL");
  if (!text || !is_valid_utf8(*text)) {
    return {};
  }
  return split_comma_list(*text);
}

}  // namespace

// 8 Mbit/s gives 8 * 1,000,000 * 0.125 = 1,000,000 bytes per second.
std::uint64_t mbit_to_bytes_per_second(double mbit) {
  const double bytes = mbit * 1'000'000.0 * 0.125;
  // Written as a negation so that NaN gives 0 too.
  if (!(bytes > 0)) {
    return 0;
  }
  // Converting a double that does not fit is undefined behaviour, so such values stop at the
  // maximum.
  if (bytes >= 18446744073709551616.0) {  // 2^64
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(bytes);
}

MockVpnController::MockVpnController(asio::any_io_executor executor, MockOptions options)
    : executor_(std::move(executor)),
      options_(std::move(options)),
      events_(async::Broadcast<ControllerEvent>::channel(mock_event_capacity).first),
      generation_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
  if (!options_.uniform) {
    options_.uniform = thread_uniform;
  }
}

// The outcome is sent before the receiver is returned, so the caller finds it waiting.
PrepareReceiver MockVpnController::prepare() const {
  auto [sender, receiver] = async::Oneshot<PrepareOutcome>::channel();
  std::move(sender).send(PrepareOutcome{});
  return std::move(receiver);
}

void MockVpnController::connect(engine::StartParams params) const {
  // Raising the counter also retires a session that is still running.
  const std::uint64_t generation = ++*generation_;
  auto fail_list = mock_fail_list(*options_.environment);
  QN_INFO(vpn_log_target, "mock vpn: start {} (sni {})", params.server, params.sni);
  async::spawn(executor_, mock_session(std::move(fail_list), std::move(params.server), generation,
                                       events_, generation_, options_));
}

// Stopped goes out at once; the old session notices at its next wake-up and sends nothing more.
void MockVpnController::disconnect() const {
  ++*generation_;
  events_.send(State(TunnelState::Stopped, std::nullopt));
}

void MockVpnController::update_routing(engine::RoutingSpec routing) const {
  std::vector<std::string> geoip;
  for (const auto& code : routing.direct_geoip) {
    geoip.push_back(fmt::format("\"{}\"", code));
  }
  QN_INFO(vpn_log_target,
          "mock vpn: routing hot-swap ({} suffixes, {} cidrs, geoip [{}], adblock {})",
          routing.direct_suffixes.size(), routing.direct_cidrs.size(), fmt::join(geoip, ", "),
          routing.adblock);
}

void MockVpnController::set_adblock(AdblockList) const {}

std::optional<PingReceiver> MockVpnController::ping(std::vector<std::string>) const {
  return std::nullopt;
}

EventReceiver MockVpnController::subscribe() const { return events_.subscribe(); }

void MockVpnController::shutdown() const {}

// Parameters are taken by value because the coroutine outlives the connect call that starts it.
asio::awaitable<void> mock_session(std::vector<std::string> fail_list, std::string server,
                                   std::uint64_t generation, EventSender events,
                                   std::shared_ptr<std::atomic<std::uint64_t>> counter,
                                   MockOptions options) {
  events.send(State(TunnelState::Probing, std::nullopt));
  co_await async::sleep_for(options.probe_time);
  // The counter may have moved during the sleep, so it is checked before an outdated result is
  // sent.
  if (*counter != generation) {
    co_return;
  }
  if (fails(fail_list, server)) {
    events.send(State(TunnelState::Failed, "probe failed (mock)"));
    co_return;
  }
  events.send(State(TunnelState::Connected, std::nullopt));
  // Starts between 58 and 68 Mbit/s down and between 13 and 17 up.
  double rx = 58 + 10 * options.uniform();
  double tx = 13 + 4 * options.uniform();
  std::uint64_t rx_total = 0;
  std::uint64_t tx_total = 0;
  for (;;) {
    co_await async::sleep_for(options.tick);
    if (*counter != generation) {
      co_return;
    }
    // Subtracting 0.45 and not 0.5 makes the walk lean upwards: a step lies between -3.6 and +4.4,
    // averaging +0.4, until the clamp holds it.
    rx = std::clamp(rx + (options.uniform() - 0.45) * 8, 20.0, 95.0);
    tx = std::clamp(tx + (options.uniform() - 0.45) * 3, 6.0, 28.0);
    const auto rx_bps = mbit_to_bytes_per_second(rx);
    const auto tx_bps = mbit_to_bytes_per_second(tx);
    // With the default tick of one second, a rate equals the bytes moved in that tick.
    rx_total += rx_bps;
    tx_total += tx_bps;
    events.send(controller_event::Stats(rx_total, tx_total, rx_bps, tx_bps));
  }
}

}  // namespace qn::backend
