#pragma once

// The two ends of a helper-protocol link. An endpoint is a text: "unix:" and a
// socket path (a leading NUL names an abstract socket), or "tcp:" and a loopback
// socket address. The client listens on a per-connection socket of its own and
// the helper connects to it; the client connects to the service's socket the same
// way.

#include <sys/types.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/generic/stream_protocol.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/tcp_split.hpp"
#include "base/error.hpp"

namespace qn::helper {

// A connected link: dropping the writer ends the sending side while the reader
// still reads.
struct IpcLink {
  IpcLink(async::StreamReadHalf r, async::StreamWriteHalf w)
      : reader(std::move(r)), writer(std::move(w)) {}
  async::StreamReadHalf reader;
  async::StreamWriteHalf writer;
};

// Connects to `address`, without a time limit of its own. A "unix:" peer must be
// root or `expected_peer_uid`, or no byte is ever sent to it: a socket path can
// name another user's listener. "tcp:" has no credentials and must stay on
// loopback: 127.0.0.0/8 or ::1 exactly.
asio::awaitable<Result<IpcLink>> connect_ipc_endpoint(std::string address,
                                                      std::uint32_t expected_peer_uid);

// "a.b.c.d:port" or "[v6]:port" exactly: no names, no zone, a decimal port.
std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text);

// The socket address of a Unix-domain path; a leading NUL names an abstract socket,
// whose name is not NUL-terminated. Invalid input for a path that does not fit.
Result<asio::generic::stream_protocol::endpoint> unix_socket_address(std::string_view path);

// A listening Unix-domain stream socket bound at `path`, close-on-exec. Errors
// are the bare OS ones, or invalid input for a path that does not fit.
Result<asio::local::stream_protocol::acceptor> bind_unix_listener(
    const asio::any_io_executor& executor, const std::filesystem::path& path);

struct HelperListener {
  HelperListener(asio::local::stream_protocol::acceptor a, std::filesystem::path p)
      : acceptor(std::move(a)), path(std::move(p)) {}
  asio::local::stream_protocol::acceptor acceptor;
  std::filesystem::path path;
};

// A listener at `dir`/`name`: the directory is created with its parents and made
// `dir_mode`, a file left at the path is replaced, the socket is made
// `socket_mode`. Only the bind has a context of its own ("bind {path}").
Result<HelperListener> listen_in_directory(const asio::any_io_executor& executor,
                                           const std::filesystem::path& dir, mode_t dir_mode,
                                           std::string_view name, mode_t socket_mode);

// The client's listener for one per-connection helper: "helper-{pid}.sock" in
// `dir`, which is created and made 0700; the socket is made 0600. A socket file
// left at that path is replaced.
Result<HelperListener> helper_listener(const asio::any_io_executor& executor,
                                       const std::filesystem::path& dir);

// The endpoint text the helper is given for `listener`.
std::string ipc_unix_address(const HelperListener& listener);

}  // namespace qn::helper
