/*
 * Opens the stream between helper and client from a textual address, and creates the Unix sockets
 * it can be accepted on. connect_ipc_endpoint picks the transport by prefix: a Unix connection has
 * its peer's uid checked once connected, a TCP one is limited to loopback before connecting, and
 * both end in split_link as a reader and a writer. On the listening side, helper_listener prepares
 * directory and socket, and ipc_unix_address gives the text that connect_ipc_endpoint takes.
 */
#include "helper/ipc_endpoint.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <charconv>
#include <cstddef>
#include <cstring>

#include "base/file.hpp"
#include "base/ip_text.hpp"
#include "base/unique_fd.hpp"
#include "helper/user_ids.hpp"

namespace qn::helper {

namespace {

using GenericStream = asio::generic::stream_protocol;

// Makes a completion yield its error code as a value in a tuple instead of throwing it, so
// failures can be returned as a Result.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::string_view unix_prefix = "unix:";
constexpr std::string_view pipe_prefix = "pipe:";
constexpr std::string_view tcp_prefix = "tcp:";

Error invalid_input(std::string text) { return Error::io(IoKind::InvalidInput, std::move(text)); }

Result<UniqueFd> open_stream_socket(int family) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    return Error::last_os_error();
  }
  return fd;
}

Result<IpcLink> split_link(GenericStream::socket socket) {
  auto halves = QN_TRY(async::split(std::move(socket)));
  return IpcLink(std::move(halves.first), std::move(halves.second));
}

Result<void> check_peer(int fd, std::uint32_t expected_uid) {
  const auto uid = peer_uid(fd);
  if (!uid) {
    return Error::io(IoKind::PermissionDenied, "IPC peer credentials unreadable");
  }
  // Root passes whatever uid is expected. With 1000 expected, peers 0 and 1000 are accepted and
  // 1001 is refused.
  if (*uid != 0 && *uid != expected_uid) {
    return Error::io(IoKind::PermissionDenied,
                     fmt::format("IPC peer is uid {}, expected {}", *uid, expected_uid));
  }
  return {};
}

// A close-on-exec socket of the endpoint's family, connected to it.
template <class Protocol>
asio::awaitable<Result<asio::basic_stream_socket<Protocol>>> connect_stream(
    typename Protocol::endpoint endpoint) {
  auto fd = open_stream_socket(endpoint.protocol().family());
  if (!fd) {
    co_return std::move(fd.error());
  }
  asio::basic_stream_socket<Protocol> socket(co_await asio::this_coro::executor);
  std::error_code ec;
  // Until assign succeeds the descriptor still belongs to fd, which closes it on the error return.
  // Only then is it released, as otherwise both owners would close it.
  socket.assign(endpoint.protocol(), fd->get(), ec);
  if (ec) {
    co_return Error::from_error_code(ec);
  }
  fd->release();
  auto [connect_ec] = co_await socket.async_connect(endpoint, use_tuple);
  if (connect_ec) {
    co_return Error::from_error_code(connect_ec);
  }
  co_return std::move(socket);
}

asio::awaitable<Result<IpcLink>> connect_unix(std::string path, std::uint32_t expected_uid) {
  auto endpoint = unix_socket_address(path);
  if (!endpoint) {
    co_return std::move(endpoint.error()).context("connect {}", path);
  }
  auto connected = co_await connect_stream<GenericStream>(*endpoint);
  if (!connected) {
    co_return std::move(connected.error()).context("connect {}", path);
  }
  // The peer is checked before the link is handed out, so helper_main has not yet written its
  // token when a wrong peer is refused.
  QN_CO_TRY(check_peer(connected->native_handle(), expected_uid));
  co_return split_link(std::move(*connected));
}

bool is_loopback(const asio::ip::address& address) {
  if (address.is_v4()) {
    return address.to_v4().to_bytes()[0] == 127;
  }
  return address.to_v6() == asio::ip::address_v6::loopback();
}

asio::awaitable<Result<IpcLink>> connect_tcp(std::string body) {
  const auto endpoint = parse_socket_address(body);
  if (!endpoint) {
    co_return invalid_input("invalid socket address syntax").context("bad tcp address");
  }
  // Tested before any socket is opened, so a refused address sees no connection attempt.
  if (!is_loopback(endpoint->address())) {
    co_return invalid_input("IPC must stay on loopback");
  }
  auto connected = co_await connect_stream<asio::ip::tcp>(*endpoint);
  if (!connected) {
    co_return std::move(connected.error()).context("connect {}", body);
  }
  std::error_code ec;
  // Small writes then go out at once instead of being held back to be merged with later ones.
  connected->set_option(asio::ip::tcp::no_delay(true), ec);
  if (ec) {
    co_return Error::from_error_code(ec);
  }
  // The socket becomes a generic stream, so that split_link serves both transports with one type.
  co_return split_link(GenericStream::socket(std::move(*connected)));
}

std::optional<std::uint16_t> parse_endpoint_port(std::string_view text) {
  // With one to five digits the value is at most 99999, so from_chars cannot fail or overflow and
  // its result needs no check. A sign is refused; leading zeros within the five digits are
  // allowed.
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<GenericStream::endpoint> unix_socket_address(std::string_view path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  constexpr std::size_t room = sizeof address.sun_path;
  std::size_t used = path.size();
  if (!path.empty() && path.front() == '\0') {
    // An abstract name starts with a NUL, which counts in path.size(), and needs no terminator, so
    // it may fill sun_path completely. On Linux that is 108 bytes: the NUL and 107 for the name.
    if (path.size() > room) {
      return invalid_input(fmt::format("abstract socket name longer than {} bytes", room - 1));
    }
  } else {
    if (path.find('\0') != std::string_view::npos) {
      return invalid_input("socket path contains a NUL byte");
    }
    // An ordinary path must leave one byte for its terminator, hence >= here and > above.
    if (path.size() >= room) {
      return invalid_input(fmt::format("socket path must be shorter than {} bytes", room));
    }
    used += path.empty() ? 0 : 1;  // the terminator; an empty path is left for the kernel to refuse
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  // The length covers just the bytes used, because the kernel takes every byte of an abstract name
  // as part of it and trailing zeros would name another socket. For "/tmp/a" it is the offset of
  // sun_path plus 7.
  return GenericStream::endpoint(&address, offsetof(sockaddr_un, sun_path) + used);
}

std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text) {
  // The last colon is the separator, so an IPv6 host keeps its own: "[::1]:8080" splits into
  // "[::1]" and 8080. Without brackets the host is read only as IPv4.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  const auto port = parse_endpoint_port(text.substr(colon + 1));
  const std::string_view host = text.substr(0, colon);
  if (!port) {
    return std::nullopt;
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const auto v6 = parse_ipv6(host.substr(1, host.size() - 2));
    if (!v6) {
      return std::nullopt;
    }
    return asio::ip::tcp::endpoint(*v6, *port);
  }
  const auto v4 = parse_ipv4(host);
  if (!v4) {
    return std::nullopt;
  }
  return asio::ip::tcp::endpoint(*v4, *port);
}

asio::awaitable<Result<IpcLink>> connect_ipc_endpoint(std::string address,
                                                      std::uint32_t expected_peer_uid) {
  // The view points into the parameter, which lives in the coroutine frame; the connect functions
  // still get strings of their own.
  const std::string_view text = address;
  if (text.starts_with(unix_prefix)) {
    co_return co_await connect_unix(std::string(text.substr(unix_prefix.size())),
                                    expected_peer_uid);
  }
  if (text.starts_with(pipe_prefix)) {
    // The prefix is recognised only to report Unsupported, apart from the InvalidInput that an
    // unknown address gets.
    co_return Error::io(IoKind::Unsupported, fmt::format("named pipes unsupported here ({})",
                                                         text.substr(pipe_prefix.size())));
  }
  if (text.starts_with(tcp_prefix)) {
    co_return co_await connect_tcp(std::string(text.substr(tcp_prefix.size())));
  }
  co_return invalid_input(fmt::format("bad IPC address {}", text));
}

Result<asio::local::stream_protocol::acceptor> bind_unix_listener(
    const asio::any_io_executor& executor, const std::filesystem::path& path) {
  const auto endpoint = QN_TRY(unix_socket_address(path.native()));
  UniqueFd fd = QN_TRY(open_stream_socket(AF_UNIX));
  if (::bind(fd.get(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    return Error::last_os_error();
  }
  asio::local::stream_protocol::acceptor acceptor(executor);
  std::error_code ec;
  // Ownership passes as in connect_stream: fd keeps the descriptor until the acceptor has taken
  // it.
  acceptor.assign(asio::local::stream_protocol(), fd.get(), ec);
  if (ec) {
    return Error::from_error_code(ec);
  }
  fd.release();
  return acceptor;
}

Result<HelperListener> listen_in_directory(const asio::any_io_executor& executor,
                                           const std::filesystem::path& dir, mode_t dir_mode,
                                           std::string_view name, mode_t socket_mode) {
  QN_TRY(qn::create_directories(dir));
  // Set explicitly because a directory that already existed keeps its old mode. It comes before
  // the bind, so that a mode of 0700 already keeps other users out while the new socket file still
  // has the mode the umask gave it.
  QN_TRY(set_mode(dir, dir_mode));
  const auto path = dir / name;
  ::unlink(path.c_str());  // a socket left by an earlier process, or any file there
  auto acceptor = QN_TRY(bind_unix_listener(executor, path).context("bind {}", path.string()));
  QN_TRY(set_mode(path, socket_mode));
  return HelperListener(std::move(acceptor), path);
}

Result<HelperListener> helper_listener(const asio::any_io_executor& executor,
                                       const std::filesystem::path& dir) {
  // The process id keeps helpers that share a directory apart: process 4242 listens on
  // helper-4242.sock. A file left under a reused id is removed before the bind.
  return listen_in_directory(executor, dir, 0700, fmt::format("helper-{}.sock", ::getpid()), 0600);
}

std::string ipc_unix_address(const HelperListener& listener) {
  return fmt::format("unix:{}", listener.path.string());
}

}  // namespace qn::helper
