#pragma once

// The back end's one way to drive the tunnel: get a tunnel side ready, start,
// steer and stop a tunnel, and watch its states and traffic counters.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/async/broadcast.hpp"
#include "base/async/oneshot.hpp"
#include "engine/start_params.hpp"
#include "helper/messages.hpp"

namespace qn::backend {

// Every line of the controllers and of the link to the tunnel side.
inline constexpr std::string_view vpn_log_target = "quorvanet::vpn";

namespace controller_event {

struct State {
  State(helper::TunnelState s, std::optional<std::string> d) : state(s), detail(std::move(d)) {}
  helper::TunnelState state;
  std::optional<std::string> detail;

  friend bool operator==(const State&, const State&) = default;
};

struct Stats {
  Stats(std::uint64_t rx, std::uint64_t tx, std::uint64_t rx_rate, std::uint64_t tx_rate)
      : rx_bytes(rx), tx_bytes(tx), rx_bps(rx_rate), tx_bps(tx_rate) {}
  std::uint64_t rx_bytes;  // totals of the current tunnel session
  std::uint64_t tx_bytes;
  std::uint64_t rx_bps;  // current rates, bytes per second
  std::uint64_t tx_bps;

  friend bool operator==(const Stats&, const Stats&) = default;
};

}  // namespace controller_event

using ControllerEvent = std::variant<controller_event::State, controller_event::Stats>;
using EventSender = async::Broadcast<ControllerEvent>::Sender;
using EventReceiver = async::Broadcast<ControllerEvent>::Receiver;

// Why a preparation failed.
struct PrepareError {
  // Administrator permission was not granted.
  struct Denied {
    friend bool operator==(const Denied&, const Denied&) = default;
  };
  // Anything else; the text is the whole chain as the user should see it.
  struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<Denied, Failed> reason;

  friend bool operator==(const PrepareError&, const PrepareError&) = default;
};

// Denied, or Failed("text") with the text quoted as a debug text.
std::string debug_text(const PrepareError& error);

// Success, or why the tunnel side is not ready.
using PrepareOutcome = std::expected<void, PrepareError>;
using PrepareReceiver = async::Oneshot<PrepareOutcome>::Receiver;
using PingReceiver = async::Oneshot<std::vector<helper::PingEntry>>::Receiver;
using AdblockList = std::shared_ptr<const std::vector<std::string>>;

// Operations return at once; answers come as events or through the returned
// receivers. Safe to call from several tasks at a time.
class VpnController {
 public:
  virtual ~VpnController() = default;

  // Success once commands reach a tunnel side, or a PrepareError; the receiver
  // reads closed when the preparing work went without an answer.
  virtual PrepareReceiver prepare() const = 0;
  // Progress arrives as State events: connected, or failed / stopped.
  virtual void connect(engine::StartParams params) const = 0;
  // Always broadcasts State {stopped, none}.
  virtual void disconnect() const = 0;
  virtual void update_routing(engine::RoutingSpec routing) const = 0;
  virtual void set_adblock(AdblockList domains) const = 0;
  // None when the request could not be sent.
  virtual std::optional<PingReceiver> ping(std::vector<std::string> hosts) const = 0;
  virtual EventReceiver subscribe() const = 0;
  virtual void shutdown() const = 0;
};

// The pieces between commas, White_Space trimmed, empty ones dropped.
std::vector<std::string> split_comma_list(std::string_view text);

}  // namespace qn::backend
