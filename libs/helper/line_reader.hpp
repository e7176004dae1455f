#pragma once

// The command session's lines from its stream's read half. Bytes land in a buffer
// the reader owns, so a wait that a time bound cuts off loses nothing: what was
// read stays for the next call.

#include <array>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/async/tcp_split.hpp"
#include "base/error.hpp"

namespace qn::helper {

// The wait ended before a whole line had come.
struct NoLineYet {};
// The peer ended its sending side and every line before that was given out.
struct StreamEnd {};

// A line without its "\n" or "\r\n"; or nothing yet; or the end; or why no line
// can ever come ("oversized message", invalid UTF-8, the read's OS error).
using NextLine = std::variant<std::string, NoLineYet, StreamEnd, Error>;

class LineReader {
 public:
  static constexpr std::size_t read_size = 8192;

  explicit LineReader(async::StreamReadHalf stream) : stream_(std::move(stream)) {}

  // The next line, waiting for bytes at most `wait`. A last line without a line
  // feed counts at the end of the stream; the lines that came before a read error
  // are given out before it.
  asio::awaitable<NextLine> next_line(std::chrono::steady_clock::duration wait);

  // The read half's descriptor: shutting it shuts the whole socket.
  int native_handle() { return stream_.native_handle(); }

 private:
  // A line already buffered, or the end or error once nothing more can come.
  std::optional<NextLine> take_buffered();
  // One read into the buffer; records the end or an error. A cancelled read
  // records nothing.
  asio::awaitable<void> fill();

  async::StreamReadHalf stream_;
  std::array<std::uint8_t, read_size> chunk_{};
  // Bytes not yet given out as lines.
  std::string buffer_;
  // The leading part of buffer_ already known to hold no "\n".
  std::size_t scanned_ = 0;
  bool ended_ = false;
  std::optional<Error> failed_;
};

}  // namespace qn::helper
