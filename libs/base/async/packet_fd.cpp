/*
 * Moves packets through two descriptors for the same open file, one registered for reading and one
 * for writing. Each awaiting call first counts towards a periodic yield, then tries the system
 * call, and waits on the reactor only after WouldBlock. The try_ calls do the system call alone,
 * retrying when a signal interrupts it.
 */
#include "base/async/packet_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>

namespace qn::async {
namespace {

constexpr unsigned kPacketsPerYield = 128;

Result<void> set_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return Error::last_os_error().context("set descriptor non-blocking");
  }
  return {};
}

Result<asio::posix::stream_descriptor> register_fd(const asio::any_io_executor& executor,
                                                   UniqueFd fd) {
  asio::posix::stream_descriptor d(executor);
  std::error_code ec;
  d.assign(fd.get(), ec);
  if (ec) {
    return Error::from_error_code(ec).context("register descriptor with the reactor");
  }
  // Ownership moves only once assign() has succeeded: before that `fd` still closes the descriptor
  // on the error return, and afterwards `d` alone does.
  fd.release();
  return d;
}

asio::awaitable<void> yield_every(std::atomic<unsigned>& count) {
  // fetch_add returns the old count, so the 128th call sees 127 and yields, then the 256th sees
  // 255. Overlapping writers draw different values, so just one of them yields per round.
  if (count.fetch_add(1, std::memory_order_relaxed) % kPacketsPerYield == kPacketsPerYield - 1) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
}

}  // namespace

Result<PacketFd> PacketFd::open(const asio::any_io_executor& executor, UniqueFd fd) {
  // Done before duplicating: O_NONBLOCK belongs to the open file description, which both
  // descriptors share, so setting it once covers reader and writer.
  QN_TRY(set_non_blocking(fd.get()));
  UniqueFd dup(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!dup) {
    return Error::last_os_error().context("duplicate descriptor");
  }
  auto reader = QN_TRY(register_fd(executor, std::move(fd)));
  auto writer = QN_TRY(register_fd(executor, std::move(dup)));
  return PacketFd(std::move(reader), std::move(writer));
}

asio::awaitable<Result<std::size_t>> PacketFd::poll_recv(std::span<std::uint8_t> buffer) {
  co_await yield_every(reads_since_yield_);
  for (;;) {
    auto read = try_recv(buffer);
    // Readiness is only a hint, so after each wait the loop reads again and may wait again; other
    // errors go straight to the caller.
    if (read || read.error().kind() != IoKind::WouldBlock) {
      co_return read;
    }
    // Throws operation_aborted when the task is aborted, which ends it.
    co_await reader_.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
  }
}

asio::awaitable<Result<void>> PacketFd::poll_send(ByteSpan packet) {
  // iovec has no const form, but writev only reads the bytes. `piece` lives in the coroutine frame
  // and so survives a wait; the packet's bytes must be kept alive by the caller.
  const iovec piece{const_cast<std::uint8_t*>(packet.data()), packet.size()};
  auto sent = co_await poll_send_gathered(std::span<const iovec>(&piece, 1));
  co_return sent;
}

asio::awaitable<Result<void>> PacketFd::poll_send_gathered(std::span<const iovec> pieces) {
  co_await yield_every(writes_since_yield_);
  for (;;) {
    auto sent = try_send_gathered(pieces);
    if (sent || sent.error().kind() != IoKind::WouldBlock) {
      co_return sent;
    }
    // Throws operation_aborted when the task is aborted, which ends it.
    co_await writer_.async_wait(asio::posix::descriptor_base::wait_write, asio::use_awaitable);
  }
}

Result<void> PacketFd::try_send_gathered(std::span<const iovec> pieces) {
  for (;;) {
    if (::writev(writer_.native_handle(), pieces.data(), static_cast<int>(pieces.size())) >= 0) {
      return {};
    }
    if (errno != EINTR) {
      return Error::os(errno);
    }
  }
}

Result<std::size_t> PacketFd::try_recv(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::read(reader_.native_handle(), buffer.data(), buffer.size());
    // Zero counts as success, so end of file reaches the caller as a length of 0, not as an error.
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return Error::os(errno);
    }
  }
}

}  // namespace qn::async
