#include "api/tcp_ping.hpp"

#include "base/timed_connect.hpp"

namespace qn::api {

std::optional<std::uint32_t> tcp_ping(const std::string& host, std::uint16_t port,
                                      std::chrono::milliseconds timeout) {
  const auto address = first_ipv4_address(host, port);
  if (!address) {
    return std::nullopt;
  }
  const UniqueFd socket = open_tcp4_socket();
  if (!socket) {
    return std::nullopt;
  }
  const auto elapsed = timed_connect(socket.get(), *address, timeout);
  if (!elapsed) {
    return std::nullopt;
  }
  return ping_millis(*elapsed);
}

}  // namespace qn::api
