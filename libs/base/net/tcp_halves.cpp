/*
 * Splits one connected socket into two Asio sockets on duplicated descriptors and wraps their
 * reads, writes and shutdown as Results. Both descriptors name the same kernel socket, so a
 * shutdown through the writer acts on the connection itself.
 */
#include "base/net/tcp_halves.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qn::net {
namespace {

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace

asio::awaitable<Result<std::size_t>> TcpReadHalf::read_some(std::span<std::uint8_t> buf) {
  auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buf.data(), buf.size()), kAsTuple);
  if (ec == asio::error::eof) {
    co_return std::size_t{0};
  }
  if (ec) {
    co_return Error::from_error_code(ec);
  }
  co_return n;
}

TcpWriteHalf::~TcpWriteHalf() {
  // Closing this descriptor alone would not end the stream while the read half keeps its duplicate
  // open, hence the explicit shutdown. A moved-from half counts as shut and skips it.
  if (!shut_ && socket_.is_open()) {
    ::shutdown(socket_.native_handle(), SHUT_WR);
  }
}

asio::awaitable<Result<void>> TcpWriteHalf::write_all(ByteSpan data) {
  std::size_t off = 0;
  while (off < data.size()) {
    auto [ec, n] = co_await socket_.async_write_some(
        asio::buffer(data.data() + off, data.size() - off), kAsTuple);
    if (ec) {
      co_return Error::from_error_code(ec);
    }
    if (n == 0) {
      co_return Error::io_kind(IoKind::WriteZero);
    }
    off += n;
  }
  co_return Result<void>{};
}

Result<void> TcpWriteHalf::shutdown() {
  if (::shutdown(socket_.native_handle(), SHUT_WR) != 0) {
    return Error::last_os_error();
  }
  // Set only on success, so after a failed call the destructor tries again.
  shut_ = true;
  return {};
}

Result<TcpHalves> split_tcp(asio::ip::tcp::socket socket) {
  const int fd = fcntl(socket.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    return Error::last_os_error().context("duplicate socket");
  }
  asio::error_code ec;
  asio::ip::tcp::socket read_socket(socket.get_executor());
  read_socket.assign(socket.local_endpoint(ec).protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return Error::from_error_code(ec).context("duplicate socket");
  }
  // The duplicate becomes the reader and the original socket the writer.
  return TcpHalves{TcpReadHalf(std::move(read_socket)), TcpWriteHalf(std::move(socket))};
}

}  // namespace qn::net
