/*
 * Opens sockets in a fixed order: a raw descriptor is created, made non-blocking and passed to
 * protect, and only then connected or bound and handed to asio. A UniqueFd holds the descriptor
 * until asio's assign succeeds, so an early return before that closes it; afterwards the asio
 * socket owns it. connect_host turns its host into endpoints and runs connect_protected on them
 * one at a time until one succeeds.
 */
#include "engine/net.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <optional>
#include <utility>

#include "base/async/timeout.hpp"
#include "base/unique_fd.hpp"

namespace qn::engine {

namespace {

using asio::ip::tcp;
using asio::ip::udp;

// A close-on-exec, non-blocking socket that `protect` accepted.
Result<UniqueFd> open_protected(int family, int type, int protocol, Protect& protect) {
  UniqueFd fd(::socket(family, type | SOCK_CLOEXEC, protocol));
  if (!fd) {
    return Error::last_os_error();
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0) {
    return Error::last_os_error();
  }
  // F_SETFL replaces the whole set of status flags, so the new bit is added to those just read. On
  // a blocking socket the later connect would hold up the worker thread instead of returning
  // EINPROGRESS.
  if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return Error::last_os_error();
  }
  QN_TRY(protect.protect(fd.get()));  // its error goes back unchanged
  return fd;
}

}  // namespace

std::string socket_addr_text(const tcp::endpoint& addr) {
  if (addr.address().is_v6()) {
    return fmt::format("[{}]:{}", addr.address().to_string(), addr.port());
  }
  return fmt::format("{}:{}", addr.address().to_string(), addr.port());
}

asio::awaitable<Result<tcp::socket>> connect_protected(
    std::shared_ptr<Protect> protect, tcp::endpoint addr,
    std::chrono::steady_clock::duration timeout) {
  const auto protocol = addr.protocol();
  auto opened = open_protected(protocol.family(), SOCK_STREAM, IPPROTO_TCP, *protect);
  if (!opened) {
    co_return std::move(opened.error());
  }
  UniqueFd fd = std::move(*opened);
  const auto deadline = async::SteadyClock::now() + timeout;
  // EINPROGRESS means the handshake goes on in the background. A return of 0 needs no branch of
  // its own: the socket is then already writable and the wait below ends at once.
  if (::connect(fd.get(), addr.data(), static_cast<socklen_t>(addr.size())) != 0 &&
      errno != EINPROGRESS) {
    co_return Error::last_os_error();
  }

  tcp::socket socket(co_await asio::this_coro::executor);
  std::error_code ec;
  socket.assign(protocol, fd.get(), ec);
  if (ec) {
    co_return Error::from_error_code(ec);
  }
  // Ownership moves only after assign has succeeded. Without the release both objects would close
  // the same number, and the second close could hit an unrelated descriptor that has reused it.
  fd.release();
  // as_tuple delivers a wait error as a value instead of an exception, so an empty result here
  // means the deadline passed and nothing else.
  auto writable = co_await async::with_deadline(
      socket.async_wait(tcp::socket::wait_write, asio::experimental::as_tuple(asio::use_awaitable)),
      deadline);
  if (!writable) {
    co_return Error::io(IoKind::TimedOut,
                        fmt::format("connect {} timed out", socket_addr_text(addr)));
  }
  if (const auto [wait_error] = *writable; wait_error) {
    co_return Error::from_error_code(wait_error);
  }

  // Writable says only that the attempt has ended: a refused connect wakes the wait too. SO_ERROR
  // holds the outcome, 0 for success or, for example, ECONNREFUSED.
  int so_error = 0;
  socklen_t len = sizeof so_error;
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) {
    co_return Error::last_os_error();
  }
  if (so_error != 0) {
    co_return Error::os(so_error);
  }
  const int one = 1;
  if (::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    co_return Error::last_os_error();
  }
  co_return std::move(socket);
}

asio::awaitable<Result<tcp::socket>> connect_host(std::shared_ptr<Protect> protect,
                                                  std::string host, std::uint16_t port,
                                                  std::chrono::steady_clock::duration timeout,
                                                  const async::Resolver& resolver) {
  async::Endpoints addrs;
  std::error_code not_literal;
  const auto literal = asio::ip::make_address(host, not_literal);
  if (!not_literal) {
    addrs.emplace_back(literal, port);
  } else {
    auto resolved = co_await resolver.resolve(host, port);
    if (!resolved) {
      co_return std::move(resolved.error());
    }
    addrs = std::move(*resolved);
    if (addrs.empty()) {
      co_return Error::io(IoKind::NotFound, fmt::format("no addresses for {}", host));
    }
  }

  // The list has at least one endpoint here, so last is set whenever the loop ends without a
  // success. With three addresses and a timeout of 10 s, the connects can take about 30 s, name
  // resolution not included.
  std::optional<Error> last;
  for (const auto& addr : addrs) {
    auto connected = co_await connect_protected(protect, addr, timeout);
    if (connected) {
      co_return connected;
    }
    last = std::move(connected.error());  // earlier errors are dropped unlogged
  }
  co_return std::move(*last);
}

Result<udp::socket> protected_udp_socket(const asio::any_io_executor& executor, Protect& protect,
                                         const udp::endpoint& destination) {
  const auto protocol = destination.protocol();
  UniqueFd fd = QN_TRY(open_protected(protocol.family(), SOCK_DGRAM, IPPROTO_UDP, protect));
  // The local address has to match the socket's family, or bind would fail.
  const udp::endpoint local(destination.address().is_v6()
                                ? asio::ip::address(asio::ip::address_v6::any())
                                : asio::ip::address(asio::ip::address_v4::any()),
                            0);
  if (::bind(fd.get(), local.data(), static_cast<socklen_t>(local.size())) != 0) {
    return Error::last_os_error();
  }
  udp::socket socket(executor);
  std::error_code ec;
  socket.assign(protocol, fd.get(), ec);
  if (ec) {
    return Error::from_error_code(ec);
  }
  fd.release();
  return socket;
}

}  // namespace qn::engine
