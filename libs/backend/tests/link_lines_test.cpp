// The link line reader over a socket pair: a line near the protocol's limit costs
// about what the same bytes cut into short lines cost, since every byte is searched
// for its line feed once.

#include "backend/link_lines.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <chrono>

#include "base/async/task.hpp"
#include "base/bytes.hpp"
#include "helper/line_codec.hpp"
#include "tests/fixtures/run_task.hpp"

namespace qn::backend {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Read {
  std::size_t lines = 0;
  std::size_t bytes = 0;
  Clock::duration took{};
};

// Sends `text` through a socket pair and reads its lines to the end.
std::optional<Read> read_through_a_pair(const std::string& text) {
  asio::io_context io;
  asio::local::stream_protocol::socket ours(io), theirs(io);
  asio::local::connect_pair(ours, theirs);
  auto read_half = async::split(std::move(ours));
  auto write_half = async::split(std::move(theirs));
  if (!read_half || !write_half) {
    return std::nullopt;
  }
  auto writer = [](async::StreamWriteHalf w, const std::string& t) -> asio::awaitable<void> {
    (void)co_await w.write_all(as_bytes(t));
  };  // the write half goes with the task: the reader sees the end
  async::spawn(io.get_executor(), writer(std::move(write_half->second), text));
  auto reader = [&](LinkLineReader r) -> asio::awaitable<Read> {
    Read read;
    const auto start = Clock::now();
    for (;;) {
      auto line = co_await r.next_line();
      if (!line || !std::holds_alternative<std::string>(*line)) {
        break;
      }
      ++read.lines;
      read.bytes += std::get<std::string>(*line).size();
    }
    read.took = Clock::now() - start;
    co_return read;
  };
  return qn::test::run_task(io, reader(LinkLineReader(std::move(read_half->first))), 120s);
}

TEST(LinkLineReader, ALineNearTheLimitIsSearchedOnce) {
  constexpr std::size_t kLines = 3;
  constexpr std::size_t kShort = 8 * 1024;
  const std::string long_line(helper::max_line_bytes, 'a');
  const std::string short_line(kShort - 1, 'a');
  std::string longs, shorts;
  for (std::size_t i = 0; i < kLines; ++i) {
    longs += long_line + "\n";
    for (std::size_t k = 0; k < helper::max_line_bytes / kShort; ++k) {
      shorts += short_line + "\n";
    }
  }
  const auto as_longs = read_through_a_pair(longs);
  const auto as_shorts = read_through_a_pair(shorts);
  ASSERT_TRUE(as_longs && as_shorts);
  EXPECT_EQ(as_longs->lines, kLines);
  EXPECT_EQ(as_longs->bytes, kLines * helper::max_line_bytes);
  EXPECT_EQ(as_shorts->bytes + as_shorts->lines, kLines * helper::max_line_bytes);
  // Rescanning the whole line after every read costs thousands of times more.
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  EXPECT_LT(as_longs->took, 5 * as_shorts->took + 500ms)
      << "long lines " << ms(as_longs->took) << " ms, short lines " << ms(as_shorts->took) << " ms";
}

}  // namespace
}  // namespace qn::backend
