#pragma once

// The installed tunnel service: one socket that every local user may open, where
// only the owner and root are served, one client window at a time, until SIGTERM
// or Ctrl-C.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "base/environment.hpp"
#include "base/error.hpp"

namespace qn::helper {

inline constexpr std::string_view service_socket_dir = "/run/quorvanetd";
inline constexpr std::string_view service_socket_name = "quorvanetd.sock";

// Whether a peer of `peer_uid` (none: its credentials were not read) is served.
// Root always is; with no owner nobody else is, since any local user who got in
// could re-route the host.
bool service_admits(std::optional<std::uint32_t> owner, std::optional<std::uint32_t> peer_uid);

// "uid Some(1000)", or "uid None" when the credentials were not read.
std::string client_label(std::optional<std::uint32_t> peer_uid);

// Serves until a signal (success; the socket file is removed) or an error setting
// the socket up. Without `owner` the service works for SUDO_UID, else PKEXEC_UID,
// as the installer does. Before it returns, the client being served is ended, its
// tunnel taken down, and a tunnel start or stop still under way let finish (10 s
// at most).
asio::awaitable<Result<void>> service_main(std::optional<std::uint32_t> owner,
                                           const Environment& env = process_environment());

}  // namespace qn::helper
