#pragma once

// The wait for the outcome of one tunnel start.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "api/records/catalogue.hpp"
#include "backend/vpn_controller.hpp"

namespace qn::backend {

// A tunnel that came up, with the detail of its connected state.
struct TunnelUp {
  explicit TunnelUp(std::optional<std::string> d) : detail(std::move(d)) {}
  std::optional<std::string> detail;
};

// The text after "other-vpn:" when a failure detail names another VPN's
// interface (possibly empty); none for every other detail.
std::optional<std::string> other_vpn_interface(const std::optional<std::string>& detail);

// Reads `events` until the tunnel is connected (the result) or failed, stopped or
// the broadcast closed (none). A stopped or failed state logs WARN
// "server {} failed: {}" with `server`'s host name; one that names another VPN
// stores its interface in `other_vpn`. The caller bounds the wait.
asio::awaitable<std::optional<TunnelUp>> wait_for_tunnel(EventReceiver& events,
                                                         const api::ConnectServer& server,
                                                         std::optional<std::string>& other_vpn);

// After wait_for_tunnel returned connected, right before the flow reports it: what
// `events` already holds, without waiting. A failed or stopped state among it (it
// came within moments of the connected one, before the flow resumed) makes the
// attempt fail after all, logged and judged as in the wait: true.
bool failed_since_connected(EventReceiver& events, const api::ConnectServer& server,
                            std::optional<std::string>& other_vpn);

}  // namespace qn::backend
