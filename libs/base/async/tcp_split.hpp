#pragma once

// A connected TCP socket split into a receiving and a sending half, each on a
// descriptor of its own, so the two directions can run on different threads
// without sharing an object. The connection closes when both halves are gone.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace qn::async {

class TcpReadHalf {
 public:
  explicit TcpReadHalf(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  // One receive into `buffer`: the number of bytes, 0 when the peer ended its
  // sending side, or the socket's error.
  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buffer);
  // One receive of up to `max` bytes into the half's own buffer, which is reused:
  // the view holds until the next call and is empty when the peer ended its
  // sending side. Callers copy out exactly what arrived, so a queued small chunk
  // does not keep a receive-sized capacity alive.
  asio::awaitable<Result<ByteSpan>> receive(std::size_t max);

 private:
  asio::ip::tcp::socket socket_;
  Bytes buffer_;  // receive()'s; kept in the object across suspension
};

class TcpWriteHalf {
 public:
  explicit TcpWriteHalf(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  TcpWriteHalf(TcpWriteHalf&&) noexcept = default;
  TcpWriteHalf& operator=(TcpWriteHalf&&) = delete;
  // Shuts the sending direction unless shutdown() already did.
  ~TcpWriteHalf();

  // Sends until every byte is taken; a send that takes none is a write-zero error.
  // `data` must stay valid until the call completes.
  asio::awaitable<Result<void>> write_all(ByteSpan data);
  // shutdown(SHUT_WR). Only a successful call marks the half as shut.
  Result<void> shutdown();

 private:
  asio::ip::tcp::socket socket_;
  bool shut_ = false;
};

// Fails only when the descriptor cannot be duplicated; the socket is closed then.
Result<std::pair<TcpReadHalf, TcpWriteHalf>> split(asio::ip::tcp::socket socket);

}  // namespace qn::async
