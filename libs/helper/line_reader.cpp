/*
 * Cuts a byte stream into lines by alternating two steps: take_buffered answers from what is
 * already held, and only when it has nothing does next_line await one fill. fill reports no
 * outcome itself; it extends buffer_ or sets ended_ or failed_, which the next take_buffered turns
 * into a result. Whole lines go out before a stored error.
 */
#include "helper/line_reader.hpp"

#include <cerrno>

#include "base/async/timeout.hpp"
#include "base/text.hpp"
#include "helper/line_codec.hpp"

namespace qn::helper {

namespace {

constexpr std::string_view kOversized = "oversized message";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// No line that is taken can be this long without its "\n": the longest one still
// has a "\r" before it.
constexpr std::size_t kMaxUnterminated = max_line_bytes + 2;

Error oversized() { return Error::io(IoKind::InvalidData, std::string(kOversized)); }

NextLine checked(std::string line) {
  if (line.size() > max_line_bytes) {
    return oversized();
  }
  if (!is_valid_utf8(line)) {
    return Error::io(IoKind::InvalidData, std::string(kNotUtf8));
  }
  return line;
}

bool is_cancelled(const Error& error) {
  const IoError* io = error.io_error();
  return io != nullptr && io->os_code == ECANCELED;
}

}  // namespace

asio::awaitable<NextLine> LineReader::next_line(std::chrono::steady_clock::duration wait) {
  // Fixed once for all the reads of this call, so a peer that trickles bytes cannot stretch the
  // wait.
  const auto deadline = async::SteadyClock::now() + wait;
  for (;;) {
    if (auto line = take_buffered()) {
      co_return std::move(*line);
    }
    const bool read = co_await async::with_deadline(fill(), deadline);
    if (!read) {
      co_return NoLineYet{};
    }
  }
}

std::optional<NextLine> LineReader::take_buffered() {
  const std::size_t feed = buffer_.find('\n', scanned_);
  if (feed != std::string::npos) {
    std::string line = buffer_.substr(0, feed);
    buffer_.erase(0, feed + 1);
    // The bytes after the feed have not been searched yet, so the next search starts at the front.
    scanned_ = 0;
    if (line.ends_with('\r')) {
      line.pop_back();
    }
    return checked(std::move(line));
  }
  // The next search covers only newly read bytes; without this a long line would be searched from
  // its start after each read.
  scanned_ = buffer_.size();
  if (buffer_.size() >= kMaxUnterminated) {
    // At once: the rest of such a line is never waited for.
    failed_ = oversized();
  }
  if (failed_) {
    return *failed_;
  }
  if (!ended_) {
    return std::nullopt;
  }
  if (buffer_.empty()) {
    return StreamEnd{};
  }
  std::string last = std::move(buffer_);
  buffer_.clear();
  scanned_ = 0;
  return checked(std::move(last));
}

asio::awaitable<void> LineReader::fill() {
  auto read = co_await stream_.read_some(chunk_);
  if (!read) {
    // A read cut off by the deadline must leave failed_ unset, since failed_ is never cleared and
    // would end the session's lines.
    if (!is_cancelled(read.error())) {
      failed_ = std::move(read.error());
    }
    co_return;
  }
  if (*read == 0) {
    ended_ = true;
    co_return;
  }
  buffer_.append(reinterpret_cast<const char*>(chunk_.data()), *read);
}

}  // namespace qn::helper
