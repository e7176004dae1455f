#pragma once

// A connected TCP socket split into a read half and a write half, for two tasks
// that use one direction each. Each half holds its own duplicate of the
// descriptor, so the halves never share an Asio object across threads. The
// socket closes when both halves are gone.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <span>
#include <utility>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace qn::net {

class TcpReadHalf {
 public:
  explicit TcpReadHalf(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  // One receive into `buf`; 0 means the peer ended its direction.
  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buf);

  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
};

class TcpWriteHalf {
 public:
  explicit TcpWriteHalf(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  TcpWriteHalf(TcpWriteHalf&& other) noexcept
      : socket_(std::move(other.socket_)), shut_(std::exchange(other.shut_, true)) {}
  TcpWriteHalf& operator=(TcpWriteHalf&&) = delete;
  // Ends the sending direction unless shutdown() already did.
  ~TcpWriteHalf();

  // Every byte, continuing after partial sends; a send that takes nothing is
  // the error WriteZero.
  asio::awaitable<Result<void>> write_all(ByteSpan data);
  // shutdown(SHUT_WR); on success the half counts as shut.
  Result<void> shutdown();
  bool is_shut() const { return shut_; }

 private:
  asio::ip::tcp::socket socket_;
  bool shut_ = false;
};

struct TcpHalves {
  TcpReadHalf reader;
  TcpWriteHalf writer;
};

// Fails only when the descriptor cannot be duplicated.
Result<TcpHalves> split_tcp(asio::ip::tcp::socket socket);

}  // namespace qn::net
