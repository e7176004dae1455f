#pragma once

// A descriptor that carries one packet per read and per write (a TUN device, or a
// SOCK_SEQPACKET socket standing in for one in tests), non-blocking and on the
// reactor. Each call is one system call per packet; a call that meets "would
// block" waits for readiness and tries again. Reading and writing may be in
// flight at the same time from different tasks: each direction has its own
// duplicate of the descriptor, so the two never share a reactor object.

#include <sys/uio.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace qn::async {

class PacketFd {
 public:
  // Sets `fd` non-blocking and registers it (and its duplicate) with `executor`.
  static Result<PacketFd> open(const asio::any_io_executor& executor, UniqueFd fd);

  // The yield counts start afresh: they only pace the yields.
  PacketFd(PacketFd&& other) noexcept
      : reader_(std::move(other.reader_)), writer_(std::move(other.writer_)) {}

  // One packet into `buffer`: its length, or the read's error. One reader at a time.
  asio::awaitable<Result<std::size_t>> poll_recv(std::span<std::uint8_t> buffer);
  // One packet in one write; the count the kernel reports is not examined.
  // Writers may overlap (a reader sending a reply beside the writer task): each
  // packet is one system call.
  asio::awaitable<Result<void>> poll_send(ByteSpan packet);
  // One packet gathered from `pieces` in one write, likewise.
  asio::awaitable<Result<void>> poll_send_gathered(std::span<const iovec> pieces);

  int native_handle() { return reader_.native_handle(); }

  // One packet into `buffer` if one is there already, without waiting: its
  // length, or the read's error (WouldBlock when none is). The reader's side.
  Result<std::size_t> try_recv(std::span<std::uint8_t> buffer);
  // One packet gathered from `pieces` if the descriptor takes it without waiting,
  // or the write's error (WouldBlock when it would wait). Callable from any
  // thread: it touches nothing but the descriptor.
  Result<void> try_send_gathered(std::span<const iovec> pieces);

 private:
  PacketFd(asio::posix::stream_descriptor reader, asio::posix::stream_descriptor writer)
      : reader_(std::move(reader)), writer_(std::move(writer)) {}

  asio::posix::stream_descriptor reader_;
  asio::posix::stream_descriptor writer_;
  // Packets since the last yield, per direction: the reactor has no budget of its
  // own, so a busy descriptor would otherwise keep a worker to itself. Atomic,
  // as two tasks may write at once.
  std::atomic<unsigned> reads_since_yield_ = 0;
  std::atomic<unsigned> writes_since_yield_ = 0;
};

}  // namespace qn::async
