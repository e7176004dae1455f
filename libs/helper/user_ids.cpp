/*
 * Works out user ids from the environment and from a connected socket. An id that is missing or
 * malformed comes back as none, which lets the callers here fall through to the next source
 * instead of taking a wrong number.
 */
#include "helper/user_ids.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <charconv>

namespace qn::helper {

std::optional<std::uint32_t> uid_variable(const Environment& env, std::string_view name) {
  const auto value = env.get(name);
  if (!value || value->empty()) {
    return std::nullopt;
  }
  // Digits only, so "+5", " 5" and "5x" all give none.
  for (const char c : *value) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  std::uint32_t uid = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), uid);
  // 4294967295 still fits; 4294967296 gives none rather than wrapping to 0, which is root.
  if (ec != std::errc() || end != value->data() + value->size()) {
    return std::nullopt;  // out of range
  }
  return uid;
}

std::uint32_t invoking_uid(const Environment& env) {
  return uid_variable(env, "PKEXEC_UID").value_or(::getuid());
}

std::optional<std::uint32_t> service_owner(std::optional<std::uint32_t> option,
                                           const Environment& env) {
  if (option) {
    return option;
  }
  if (auto sudo = uid_variable(env, "SUDO_UID")) {
    return sudo;
  }
  return uid_variable(env, "PKEXEC_UID");
}

std::optional<std::uint32_t> peer_uid(int socket_fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // The kernel fills this record in, so the id does not depend on anything the peer sends.
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return std::nullopt;
  }
  return credentials.uid;
}

}  // namespace qn::helper
