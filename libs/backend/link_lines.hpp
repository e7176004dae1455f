#pragma once

// The tunnel side's lines on the client's end of a link. A line longer than the
// protocol allows is never held whole: it is read past and reported as such, and
// the lines after it come as usual.

#include <array>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/async/tcp_split.hpp"
#include "base/error.hpp"

namespace qn::backend {

// A line longer than helper::max_line_bytes went by.
struct OversizedLine {};
// The peer ended its sending side; every line before that was given out.
struct LinkEnd {};

// A line without its "\n" and a trailing "\r"; an oversized one; or the end.
using LinkLine = std::variant<std::string, OversizedLine, LinkEnd>;

class LinkLineReader {
 public:
  static constexpr std::size_t read_size = 8192;

  explicit LinkLineReader(async::StreamReadHalf stream) : stream_(std::move(stream)) {}

  // The next line, or the read's error. A last line without a line feed counts.
  asio::awaitable<Result<LinkLine>> next_line();

 private:
  std::optional<LinkLine> take_buffered();

  async::StreamReadHalf stream_;
  std::array<std::uint8_t, read_size> chunk_{};
  std::string buffer_;       // bytes not yet given out, never a whole line
  std::size_t scanned_ = 0;  // the first bytes of buffer_, known to hold no "\n"
  bool skipping_ = false;    // inside an oversized line, until its "\n"
  bool ended_ = false;
};

}  // namespace qn::backend
