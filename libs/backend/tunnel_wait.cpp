/*
 * Judges one tunnel start from the controller's event stream. The wait suspends until a state
 * decides the matter; the later check drains what has queued up behind that state without
 * suspending. Both take events out of the same receiver and judge failures through one helper, so
 * the log line and the other VPN's name come out alike.
 */
#include "backend/tunnel_wait.hpp"

#include "backend/context.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace qn::backend {

namespace {

constexpr std::string_view other_vpn_marker = "other-vpn:";

// Whether `state` ends the attempt as failed: logged, another VPN's name kept.
bool fails_the_attempt(const controller_event::State& state, const api::ConnectServer& server,
                       std::optional<std::string>& other_vpn) {
  if (state.state != helper::TunnelState::Stopped && state.state != helper::TunnelState::Failed) {
    return false;
  }
  QN_WARN(backend_log_target, "server {} failed: {}", server.hostname, debug_option(state.detail));
  // Written only on a match, so a plain failure leaves the caller's earlier value in place.
  if (auto name = other_vpn_interface(state.detail)) {
    other_vpn = std::move(name);
  }
  return true;
}

}  // namespace

std::optional<std::string> other_vpn_interface(const std::optional<std::string>& detail) {
  if (!detail || !detail->starts_with(other_vpn_marker)) {
    return std::nullopt;
  }
  // "other-vpn:wg0" gives "wg0"; the bare marker gives an empty string, which still counts as a
  // name.
  return detail->substr(other_vpn_marker.size());
}

asio::awaitable<std::optional<TunnelUp>> wait_for_tunnel(EventReceiver& events,
                                                         const api::ConnectServer& server,
                                                         std::optional<std::string>& other_vpn) {
  for (;;) {
    auto next = co_await events.recv();
    if (!next) {
      // The receive that reports a lag also clears its count, so the next one yields the oldest
      // event still held.
      if (next.error().kind == async::BroadcastError::Kind::Lagged) {
        continue;
      }
      co_return std::nullopt;
    }
    const auto* state = std::get_if<controller_event::State>(&*next);
    if (state == nullptr) {
      continue;  // stats of a tunnel that is not ours yet
    }
    if (state->state == helper::TunnelState::Connected) {
      co_return TunnelUp(state->detail);
    }
    if (fails_the_attempt(*state, server, other_vpn)) {
      co_return std::nullopt;
    }
  }
}

bool failed_since_connected(EventReceiver& events, const api::ConnectServer& server,
                            std::optional<std::string>& other_vpn) {
  for (;;) {
    auto next = events.try_recv();
    if (!next) {
      if (next.error().kind == async::BroadcastError::Kind::Lagged) {
        continue;
      }
      // Empty and closed both end here: unlike in the wait, a closed broadcast is no failure.
      return false;
    }
    const auto* state = std::get_if<controller_event::State>(&*next);
    if (state != nullptr && fails_the_attempt(*state, server, other_vpn)) {
      return true;
    }
  }
}

}  // namespace qn::backend
