#pragma once

// The user ids the tunnel side trusts: the user a privileged process works for, as
// pkexec or sudo name it, and the user at the other end of a Unix-domain socket.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/environment.hpp"

namespace qn::helper {

// The variable's value when it is a decimal user id that fits 32 bits.
std::optional<std::uint32_t> uid_variable(const Environment& env, std::string_view name);

// The user a per-connection helper works for: PKEXEC_UID when it is a valid user
// id, else the real user id of the process.
std::uint32_t invoking_uid(const Environment& env);

// The user a tunnel service is installed for: `option` (--owner-uid) when given,
// else SUDO_UID, else PKEXEC_UID; none when none of them names a valid user id.
std::optional<std::uint32_t> service_owner(std::optional<std::uint32_t> option,
                                           const Environment& env);

// The user id of the socket's peer; none unless SO_PEERCRED returned the whole record.
std::optional<std::uint32_t> peer_uid(int socket_fd);

}  // namespace qn::helper
