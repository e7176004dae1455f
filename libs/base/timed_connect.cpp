/*
 * Measures how long a TCP connection to a host's first IPv4 address takes to open. tcp_ping_millis
 * runs the steps in order on the calling thread and gives up with an empty result at the first
 * failure, without saying which step it was. The time limit and the measured time cover the
 * connect alone, not the name lookup or the prepare hook.
 */
#include "base/timed_connect.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/async/resolver.hpp"

namespace qn {

std::optional<asio::ip::tcp::endpoint> first_ipv4_address(const std::string& host,
                                                          std::uint16_t port) {
  const auto found = async::getaddrinfo_endpoints(host, port);
  if (!found) {
    return std::nullopt;
  }
  for (const auto& endpoint : *found) {
    if (endpoint.address().is_v4()) {
      return endpoint;
    }
  }
  return std::nullopt;
}

UniqueFd open_tcp4_socket() { return UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

std::optional<std::chrono::nanoseconds> timed_connect(int fd, const asio::ip::tcp::endpoint& to,
                                                      std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // Non-blocking mode makes connect return at once, so that poll can enforce the limit. The flag
  // stays set on the descriptor afterwards.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::nullopt;
  }
  const auto started = Clock::now();
  const auto deadline = started + timeout;
  if (::connect(fd, to.data(), static_cast<socklen_t>(to.size())) != 0) {
    if (errno != EINPROGRESS) {
      return std::nullopt;
    }
    for (;;) {
      // Recomputed on every round, so interrupted polls do not extend the deadline. Rounding up
      // turns 0.4 ms left into 1 rather than 0, which would give up early.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        return std::nullopt;
      }
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      if (ready > 0) {
        break;
      }
      if (ready < 0 && errno != EINTR) {
        return std::nullopt;
      }
    }
    // A socket also becomes ready when its connect fails; SO_ERROR tells the two apart.
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
      return std::nullopt;
    }
  }
  return Clock::now() - started;
}

std::uint32_t ping_millis(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() <= 0) {
    return 1;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto fraction = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed - seconds);
  // 1.234567 s gives 1 * 1000 + 234 = 1234.
  const std::uint32_t ms = static_cast<std::uint32_t>(seconds.count()) * 1000u +
                           static_cast<std::uint32_t>(fraction.count());
  // 300 µs truncates to 0 and is reported as 1, so a successful ping is never 0.
  return ms == 0 ? 1 : ms;
}

std::optional<std::uint32_t> tcp_ping_millis(const std::string& host, std::uint16_t port,
                                             std::chrono::milliseconds timeout,
                                             const std::function<bool(int fd)>& prepare) {
  const auto address = first_ipv4_address(host, port);
  if (!address) {
    return std::nullopt;
  }
  // Owns the descriptor, so every return below closes it, the successful one included.
  const UniqueFd socket = open_tcp4_socket();
  if (!socket) {
    return std::nullopt;
  }
  if (prepare && !prepare(socket.get())) {
    return std::nullopt;
  }
  const auto elapsed = timed_connect(socket.get(), *address, timeout);
  if (!elapsed) {
    return std::nullopt;
  }
  return ping_millis(*elapsed);
}

}  // namespace qn
