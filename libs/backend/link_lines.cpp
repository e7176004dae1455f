/*
 * Turns stream reads into lines: next_line hands out what take_buffered can cut from the held
 * bytes and reads more when it gets nothing. Oversized input is dropped while it arrives, and
 * skipping_ carries that state from one read to the next.
 */
#include "backend/link_lines.hpp"

#include "helper/line_codec.hpp"

namespace qn::backend {

namespace {

// A taken line may still carry its "\r" at this length.
constexpr std::size_t max_unterminated = helper::max_line_bytes + 1;

}  // namespace

std::optional<LinkLine> LinkLineReader::take_buffered() {
  const auto feed = buffer_.find('\n', scanned_);
  if (feed != std::string::npos) {
    std::string line = buffer_.substr(0, feed);
    buffer_.erase(0, feed + 1);
    scanned_ = 0;
    if (std::exchange(skipping_, false)) {
      return OversizedLine{};
    }
    if (line.ends_with('\r')) {
      line.pop_back();
    }
    if (line.size() > helper::max_line_bytes) {
      return OversizedLine{};
    }
    return line;
  }
  scanned_ = buffer_.size();
  // No line feed is held here, so beyond this size the line cannot fit even if its last byte is
  // "\r".
  if (skipping_ || buffer_.size() > max_unterminated) {
    skipping_ = true;
    buffer_.clear();
    scanned_ = 0;
  }
  if (!ended_) {
    return std::nullopt;
  }
  if (skipping_) {
    skipping_ = false;
    return OversizedLine{};
  }
  if (buffer_.empty()) {
    return LinkEnd{};
  }
  std::string last = std::move(buffer_);
  buffer_.clear();
  scanned_ = 0;
  if (last.ends_with('\r')) {
    last.pop_back();
  }
  return last;
}

asio::awaitable<Result<LinkLine>> LinkLineReader::next_line() {
  for (;;) {
    if (auto line = take_buffered()) {
      co_return std::move(*line);
    }
    auto read = co_await stream_.read_some(chunk_);
    if (!read) {
      co_return std::move(read.error());
    }
    // Going round again lets take_buffered give out an unfinished last line before LinkEnd.
    if (*read == 0) {
      ended_ = true;
      continue;
    }
    buffer_.append(reinterpret_cast<const char*>(chunk_.data()), *read);
  }
}

}  // namespace qn::backend
