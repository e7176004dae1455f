#pragma once

// A connected stream socket split into a receiving and a sending half, each on a
// descriptor of its own, so the two directions can run on different threads
// without sharing an object. The connection closes when both halves are gone.
// One template serves TCP and, through Asio's generic stream protocol, any stream
// socket: a Unix-domain one or a TCP one whose kind the holder need not know.

#include <asio/awaitable.hpp>
#include <asio/basic_stream_socket.hpp>
#include <asio/generic/stream_protocol.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace qn::async {

template <class Protocol>
class SocketReadHalf {
 public:
  using Socket = asio::basic_stream_socket<Protocol>;
  explicit SocketReadHalf(Socket socket) : socket_(std::move(socket)) {}

  // One receive into `buffer`: the number of bytes, 0 when the peer ended its
  // sending side, or the socket's error.
  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buffer);
  // One receive of up to `max` bytes into the half's own buffer, which is reused:
  // the view holds until the next call and is empty when the peer ended its
  // sending side. Callers copy out exactly what arrived, so a queued small chunk
  // does not keep a receive-sized capacity alive.
  asio::awaitable<Result<ByteSpan>> receive(std::size_t max);
  // The half's descriptor, for socket options and credentials.
  int native_handle() { return socket_.native_handle(); }

 private:
  Socket socket_;
  Bytes buffer_;  // receive()'s; kept in the object across suspension
};

template <class Protocol>
class SocketWriteHalf {
 public:
  using Socket = asio::basic_stream_socket<Protocol>;
  explicit SocketWriteHalf(Socket socket) : socket_(std::move(socket)) {}
  SocketWriteHalf(SocketWriteHalf&&) noexcept = default;
  SocketWriteHalf& operator=(SocketWriteHalf&&) = delete;
  // Shuts the sending direction unless shutdown() already did.
  ~SocketWriteHalf();

  // Sends until every byte is taken; a send that takes none is a write-zero error.
  // What the socket takes at once is sent without a turn of the run time.
  // `data` must stay valid until the call completes.
  asio::awaitable<Result<void>> write_all(ByteSpan data);
  // shutdown(SHUT_WR). Only a successful call marks the half as shut.
  Result<void> shutdown();
  // The half's descriptor, for socket options and credentials.
  int native_handle() { return socket_.native_handle(); }

 private:
  Socket socket_;
  bool shut_ = false;
  unsigned ready_writes_ = 0;  // write_all calls done without waiting
};

// Fails only when the descriptor cannot be duplicated; the socket is closed then.
template <class Protocol>
Result<std::pair<SocketReadHalf<Protocol>, SocketWriteHalf<Protocol>>> split(
    asio::basic_stream_socket<Protocol> socket);

// A Unix-domain socket's halves are those of any stream socket.
Result<std::pair<SocketReadHalf<asio::generic::stream_protocol>,
                 SocketWriteHalf<asio::generic::stream_protocol>>>
split(asio::local::stream_protocol::socket socket);

using TcpReadHalf = SocketReadHalf<asio::ip::tcp>;
using TcpWriteHalf = SocketWriteHalf<asio::ip::tcp>;
// Halves of any stream socket, Unix-domain or TCP.
using StreamReadHalf = SocketReadHalf<asio::generic::stream_protocol>;
using StreamWriteHalf = SocketWriteHalf<asio::generic::stream_protocol>;

extern template class SocketReadHalf<asio::ip::tcp>;
extern template class SocketWriteHalf<asio::ip::tcp>;
extern template class SocketReadHalf<asio::generic::stream_protocol>;
extern template class SocketWriteHalf<asio::generic::stream_protocol>;
extern template Result<std::pair<TcpReadHalf, TcpWriteHalf>> split(asio::ip::tcp::socket);
extern template Result<std::pair<StreamReadHalf, StreamWriteHalf>> split(
    asio::generic::stream_protocol::socket);

}  // namespace qn::async
