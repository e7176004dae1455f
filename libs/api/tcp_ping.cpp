/*
 * Forwards to tcp_ping_millis, so callers of the API need not include the base header.
 */
#include "api/tcp_ping.hpp"

#include "base/timed_connect.hpp"

namespace qn::api {

std::optional<std::uint32_t> tcp_ping(const std::string& host, std::uint16_t port,
                                      std::chrono::milliseconds timeout) {
  return tcp_ping_millis(host, port, timeout);
}

}  // namespace qn::api
