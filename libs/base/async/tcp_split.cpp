#include "base/async/tcp_split.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>

#include "base/unique_fd.hpp"

namespace qn::async {

namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
// A writer whose sends all go through at once gives the run time a turn after
// this many, as an asynchronous write would after each.
constexpr unsigned kWritesPerYield = 64;

// Sends what the socket takes without waiting; the rest of `data` is left for an
// asynchronous write. Errors other than would-block end the write.
Result<void> send_ready(int fd, ByteSpan& data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      data = data.subspan(static_cast<std::size_t>(n));
    } else if (n == 0) {
      return Error::io_kind(IoKind::WriteZero);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return {};
    } else if (errno != EINTR) {
      return Error::os(errno);
    }
  }
  return {};
}

}  // namespace

template <class Protocol>
asio::awaitable<Result<std::size_t>> SocketReadHalf<Protocol>::read_some(
    std::span<std::uint8_t> buffer) {
  auto [ec, n] =
      co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), use_tuple);
  if (ec == asio::error::eof) {
    co_return 0;
  }
  if (ec) {
    co_return Error::from_error_code(ec);
  }
  co_return n;
}

template <class Protocol>
asio::awaitable<Result<ByteSpan>> SocketReadHalf<Protocol>::receive(std::size_t max) {
  if (buffer_.size() < max) {
    buffer_.resize(max);  // zero-filled once, then only overwritten
  }
  auto n = co_await read_some(std::span(buffer_).first(max));
  if (!n) {
    co_return std::move(n.error());
  }
  co_return ByteSpan(buffer_.data(), *n);
}

template <class Protocol>
SocketWriteHalf<Protocol>::~SocketWriteHalf() {
  if (!shut_ && socket_.is_open()) {
    std::error_code ignored;
    socket_.shutdown(Socket::shutdown_send, ignored);
  }
}

template <class Protocol>
asio::awaitable<Result<void>> SocketWriteHalf<Protocol>::write_all(ByteSpan data) {
  // An asynchronous write that goes through at once still hands its completion to
  // another turn of the run time, which wakes another worker: one sleeping
  // hand-off more on an answer's way out. So what the socket takes now is sent
  // here, and only the rest waits for room.
  auto sent = send_ready(socket_.native_handle(), data);
  if (!sent) {
    co_return sent;
  }
  if (data.empty()) {
    if (++ready_writes_ % kWritesPerYield == 0) {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    co_return Result<void>{};
  }
  while (!data.empty()) {
    auto [ec, n] =
        co_await socket_.async_write_some(asio::buffer(data.data(), data.size()), use_tuple);
    if (ec) {
      co_return Error::from_error_code(ec);
    }
    if (n == 0) {
      co_return Error::io_kind(IoKind::WriteZero);
    }
    data = data.subspan(n);
  }
  co_return Result<void>{};
}

template <class Protocol>
Result<void> SocketWriteHalf<Protocol>::shutdown() {
  std::error_code ec;
  socket_.shutdown(Socket::shutdown_send, ec);
  if (ec) {
    return Error::from_error_code(ec);
  }
  shut_ = true;
  return {};
}

template <class Protocol>
Result<std::pair<SocketReadHalf<Protocol>, SocketWriteHalf<Protocol>>> split(
    asio::basic_stream_socket<Protocol> socket) {
  UniqueFd dup(::fcntl(socket.native_handle(), F_DUPFD_CLOEXEC, 0));
  if (!dup) {
    return Error::last_os_error();
  }
  std::error_code ec;
  const auto local = socket.local_endpoint(ec);
  if (ec) {
    return Error::from_error_code(ec);
  }
  asio::basic_stream_socket<Protocol> reader(socket.get_executor());
  reader.assign(local.protocol(), dup.get(), ec);
  if (ec) {
    return Error::from_error_code(ec);
  }
  dup.release();
  return std::pair{SocketReadHalf<Protocol>(std::move(reader)),
                   SocketWriteHalf<Protocol>(std::move(socket))};
}

Result<std::pair<StreamReadHalf, StreamWriteHalf>> split(
    asio::local::stream_protocol::socket socket) {
  return split(asio::generic::stream_protocol::socket(std::move(socket)));
}

template class SocketReadHalf<asio::ip::tcp>;
template class SocketWriteHalf<asio::ip::tcp>;
template class SocketReadHalf<asio::generic::stream_protocol>;
template class SocketWriteHalf<asio::generic::stream_protocol>;
template Result<std::pair<TcpReadHalf, TcpWriteHalf>> split(asio::ip::tcp::socket);
template Result<std::pair<StreamReadHalf, StreamWriteHalf>> split(
    asio::generic::stream_protocol::socket);

}  // namespace qn::async
