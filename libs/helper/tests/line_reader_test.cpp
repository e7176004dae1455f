// The command session's line reader over a socketpair.

#include "helper/line_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "helper/line_codec.hpp"
#include "helper/tests/support/session_rig.hpp"

namespace qn::helper {
namespace {

using namespace std::chrono_literals;
using test::Connection;
using test::SessionRig;

// What the reader gives until an end or an error: "line:<text>", "end" or
// "error:<text>"; "silent" when nothing comes within `patience`; at most `most`
// entries. Long lines are shown by their size.
asio::awaitable<std::vector<std::string>> collect(LineReader& reader,
                                                  std::chrono::milliseconds patience = 5s,
                                                  std::size_t most = 16) {
  std::vector<std::string> seen;
  // The deadline covers the whole collection and is looked at only when a wait brings nothing, so
  // lines that keep coming are not cut off by it.
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (seen.size() < most) {
    // Short waits let the loop get back to the clock; one that runs out changes nothing in `seen`.
    NextLine next = co_await reader.next_line(20ms);
    if (auto* line = std::get_if<std::string>(&next)) {
      seen.push_back(line->size() > 64 ? fmt::format("line of {}", line->size()) : "line:" + *line);
    } else if (std::holds_alternative<StreamEnd>(next)) {
      seen.push_back("end");
      co_return seen;
    } else if (auto* error = std::get_if<Error>(&next)) {
      seen.push_back("error:" + error->full());
      co_return seen;
    } else if (std::chrono::steady_clock::now() > give_up) {
      seen.push_back("silent");
      co_return seen;
    }
  }
  co_return seen;
}

TEST(LineReader, LinesUpToTheEndOrTheFirstBadOne) {
  struct Case {
    const char* name;
    std::string sent;
    bool close = true;
    std::vector<std::string> want;
  };
  // A carriage return before the feed is dropped with it. Bytes after the last feed form a line
  // only if there are some and the stream has ended: "c" is given, but "abc" on an open stream is
  // not.
  const Case cases[] = {
      {"both line endings, an empty line, the last without a feed",
       "a\nb\r\n\nc",
       true,
       {"line:a", "line:b", "line:", "line:c", "end"}},
      {"a feed at the very end adds no empty line", "a\n", true, {"line:a", "end"}},
      {"nothing at all", "", true, {"end"}},
      {"not UTF-8", "ok\n\xff\n", true, {"line:ok", "error:stream did not contain valid UTF-8"}},
      {"a cut sequence in the last line",
       "ok\n\xc3",
       true,
       {"line:ok", "error:stream did not contain valid UTF-8"}},
      {"an unfinished line waits", "abc", false, {"silent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig;
    Connection conn = rig.connect();
    LineReader reader(std::move(conn.reader));
    ASSERT_TRUE(conn.client.send(c.sent));
    if (c.close) {
      conn.client.close_write();
    }
    EXPECT_EQ(rig.run(collect(reader, 300ms)).get(), c.want);
  }
}

TEST(LineReader, ALineCutByTheWaitArrivesWhole) {
  SessionRig rig;
  Connection conn = rig.connect();
  LineReader reader(std::move(conn.reader));
  // std::get throws if the stream ended or failed, so only a whole line or an expired wait gives a
  // text.
  auto one_wait = [](LineReader& r) -> asio::awaitable<std::string> {
    NextLine next = co_await r.next_line(50ms);
    if (std::holds_alternative<NoLineYet>(next)) {
      co_return "no line yet";
    }
    co_return std::get<std::string>(next);
  };
  ASSERT_TRUE(conn.client.send(R"({"cmd":)"));
  // The wait runs out with half a line read. The reader must keep those bytes, or the next call
  // would return only the second half.
  EXPECT_EQ(rig.run(one_wait(reader)).get(), "no line yet");
  ASSERT_TRUE(conn.client.send(R"("stop"})"
                               "\n"));
  EXPECT_EQ(rig.run(one_wait(reader)).get(), R"({"cmd":"stop"})");
}

TEST(LineReader, SixteenMebibytesPassAndMoreEndsAtOnce) {
  const std::string full(max_line_bytes, 'a');
  struct Case {
    const char* name;
    std::string sent;
    std::vector<std::string> want;
  };
  // The limit leaves out the line ending: 16777216 bytes pass even when 2 more follow as "\r\n".
  // The codec counts what it is passed, so a line of full length still fits there once its ending
  // is gone.
  const Case cases[] = {
      {"exactly the limit", full + "\n", {"line of 16777216"}},
      {"the limit and its \\r", full + "\r\n", {"line of 16777216"}},
      {"one byte more", full + "a\n", {"error:oversized message"}},
      // The peer stays open and never finishes the line: the reader must not
      // wait for the rest.
      {"part of a longer line", full + std::string(100, 'a'), {"error:oversized message"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig;
    Connection conn = rig.connect();
    LineReader reader(std::move(conn.reader));
    // The reader starts before the send because 16 MiB do not fit in the socket buffers and
    // something must drain them. It stops after one entry, since the peer stays open and a second
    // wait would last the full 20 seconds.
    auto seen = rig.run(collect(reader, 20s, 1));
    ASSERT_TRUE(conn.client.send(c.sent));
    EXPECT_EQ(seen.get(), c.want);
  }
}

TEST(LineReader, AReadErrorEndsWithTheOsError) {
  SessionRig rig;
  Connection conn = rig.connect();
  LineReader reader(std::move(conn.reader));
  // A Unix peer that closes with unread bytes resets the connection.
  auto write = [](async::StreamWriteHalf& w) -> asio::awaitable<Result<void>> {
    co_return co_await w.write_all(as_bytes(std::string_view("unread\n")));
  };
  // These bytes must reach the client before it closes. Without unread data its close would be a
  // plain end of stream, and no error would follow.
  ASSERT_TRUE(rig.run(write(conn.writer)).get());
  ASSERT_TRUE(conn.client.send("first\n"));
  { auto closing = std::move(conn.client); }
  // The line queued before the close is still delivered, and only then does the reset appear, as
  // an error and not as "end".
  EXPECT_EQ(
      rig.run(collect(reader)).get(),
      (std::vector<std::string>{"line:first", "error:Connection reset by peer (os error 104)"}));
}

}  // namespace
}  // namespace qn::helper
