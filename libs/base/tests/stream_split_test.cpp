// The split halves over real sockets: a Unix-domain pair and a loopback TCP
// connection, each through the halves of any stream socket, and TCP's own halves.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <string>

#include "base/async/tcp_split.hpp"
#include "tests/fixtures/run_task.hpp"

namespace qn::async {
namespace {

using asio::generic::stream_protocol;
using qn::test::run_task;

enum class Kind { Unix, Tcp };

// Two connected ends: ours, converted to the generic stream protocol, and the peer's.
std::pair<stream_protocol::socket, stream_protocol::socket> connected(asio::io_context& io,
                                                                      Kind kind) {
  if (kind == Kind::Unix) {
    asio::local::stream_protocol::socket a(io);
    asio::local::stream_protocol::socket b(io);
    asio::local::connect_pair(a, b);
    return {stream_protocol::socket(std::move(a)), stream_protocol::socket(std::move(b))};
  }
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket ours(io);
  ours.connect(acceptor.local_endpoint());
  return {stream_protocol::socket(std::move(ours)), stream_protocol::socket(acceptor.accept())};
}

// Reads from `half` until end of stream, `chunk` bytes at a time at most (by
// default few, so that several reads are needed).
template <class Half>
asio::awaitable<Result<std::string>> read_to_end(Half& half, std::size_t chunk_size = 7) {
  std::string got;
  for (;;) {
    auto chunk = co_await half.receive(chunk_size);
    if (!chunk) {
      co_return std::move(chunk.error());
    }
    if (chunk->empty()) {
      co_return got;
    }
    got.append(chunk->begin(), chunk->end());
  }
}

class StreamSplit : public ::testing::TestWithParam<Kind> {};

TEST_P(StreamSplit, BothDirectionsAndEndOfStreamWhenTheWriterGoes) {
  asio::io_context io;
  auto [ours, peer] = connected(io, GetParam());
  auto halves = split(std::move(ours));
  ASSERT_TRUE(halves) << halves.error().full();
  auto peer_halves = split(std::move(peer));
  ASSERT_TRUE(peer_halves) << peer_halves.error().full();
  auto& [reader, writer] = *halves;
  auto& [peer_reader, peer_writer] = *peer_halves;
  EXPECT_NE(reader.native_handle(), writer.native_handle());

  const std::string sent = "hello over the split halves\n";
  auto wrote = run_task(io, writer.write_all(as_bytes(sent)));
  ASSERT_TRUE(wrote && *wrote);
  // Dropping the writer ends our sending side while the reader stays open.
  { auto gone = std::move(writer); }
  auto got = run_task(io, read_to_end(peer_reader));
  ASSERT_TRUE(got && *got) << test::failure_text(got);
  EXPECT_EQ(**got, sent);

  // The peer can still answer on the other direction.
  const std::string reply = "answer";
  auto answered = run_task(io, peer_writer.write_all(as_bytes(reply)));
  ASSERT_TRUE(answered && *answered);
  ASSERT_TRUE(peer_writer.shutdown());
  auto answer = run_task(io, read_to_end(reader));
  ASSERT_TRUE(answer && *answer) << test::failure_text(answer);
  EXPECT_EQ(**answer, "answer");
}

// Counts the turns other work gets while a writer runs.
struct OtherWork {
  asio::awaitable<void> run(const bool& writer_done) {
    auto executor = co_await asio::this_coro::executor;
    while (!writer_done) {
      ++turns;
      co_await asio::post(executor, asio::use_awaitable);
    }
  }
  int turns = 0;
};

TEST_P(StreamSplit, AWriteTheSocketTakesAtOnceEndsInTheSameTurn) {
  asio::io_context io;
  auto [ours, peer] = connected(io, GetParam());
  auto halves = split(std::move(ours));
  ASSERT_TRUE(halves) << halves.error().full();
  auto& writer = halves->second;
  // Queued ahead of the writer's continuation had the write gone through the reactor.
  bool other_ran = false;
  auto wrote = run_task(io, [&]() -> asio::awaitable<Result<void>> {
    asio::post(io, [&] { other_ran = true; });
    auto sent = co_await writer.write_all(as_bytes(std::string_view("ping")));
    EXPECT_FALSE(other_ran) << "the write waited for a turn of the run time";
    co_return sent;
  }());
  ASSERT_TRUE(wrote && *wrote);
  std::string got(4, '\0');
  asio::read(peer, asio::buffer(got));
  EXPECT_EQ(got, "ping");
}

TEST_P(StreamSplit, WritesThatNeverWaitStillLetOtherWorkRun) {
  asio::io_context io;
  auto [ours, peer] = connected(io, GetParam());
  auto halves = split(std::move(ours));
  ASSERT_TRUE(halves) << halves.error().full();
  auto peer_halves = split(std::move(peer));
  ASSERT_TRUE(peer_halves) << peer_halves.error().full();
  auto& writer = halves->second;
  constexpr int kWrites = 1000;  // one byte each: the socket takes nearly all at once
  std::optional<Result<std::string>> got;
  asio::co_spawn(io, read_to_end(peer_halves->first, 65536),
                 [&](const std::exception_ptr&, Result<std::string> r) { got = std::move(r); });
  bool writer_done = false;
  OtherWork other;
  asio::co_spawn(io, other.run(writer_done), asio::detached);
  auto wrote = run_task(io, [&]() -> asio::awaitable<Result<void>> {
    for (int i = 0; i < kWrites; ++i) {
      auto sent = co_await writer.write_all(as_bytes(std::string_view("x")));
      if (!sent) {
        co_return sent;
      }
    }
    writer_done = true;
    co_return writer.shutdown();
  }());
  ASSERT_TRUE(wrote && *wrote) << test::failure_text(wrote);
  EXPECT_GE(other.turns, 10);
  ASSERT_TRUE(got && *got) << got->error().full();
  EXPECT_EQ(**got, std::string(kWrites, 'x'));
}

// More than the socket's buffers hold: the first part goes at once, the rest as
// the reader makes room, every byte in order.
TEST_P(StreamSplit, AWriteLargerThanTheSocketTakesArrivesWholeAndInOrder) {
  asio::io_context io;
  auto [ours, peer] = connected(io, GetParam());
  auto halves = split(std::move(ours));
  ASSERT_TRUE(halves) << halves.error().full();
  auto peer_halves = split(std::move(peer));
  ASSERT_TRUE(peer_halves) << peer_halves.error().full();
  auto& writer = halves->second;
  std::string sent_text(16 << 20, '\0');
  for (std::size_t i = 0; i < sent_text.size(); ++i) {
    sent_text[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
  }
  std::optional<Result<std::string>> got;
  asio::co_spawn(io, read_to_end(peer_halves->first, 65536),
                 [&](const std::exception_ptr&, Result<std::string> r) { got = std::move(r); });
  auto wrote = run_task(io, [&]() -> asio::awaitable<Result<void>> {
    auto sent = co_await writer.write_all(as_bytes(sent_text));
    if (sent) {
      sent = writer.shutdown();
    }
    co_return sent;
  }());
  ASSERT_TRUE(wrote && *wrote) << test::failure_text(wrote);
  ASSERT_TRUE(got && *got) << got->error().full();
  ASSERT_EQ((*got)->size(), sent_text.size());
  EXPECT_TRUE(**got == sent_text);
}

TEST_P(StreamSplit, AWriteAfterThePeerWentFails) {
  asio::io_context io;
  auto [ours, peer] = connected(io, GetParam());
  auto halves = split(std::move(ours));
  ASSERT_TRUE(halves) << halves.error().full();
  peer.close();
  // The first write may still be taken; a later one meets the closed connection.
  auto wrote = run_task(io, [&]() -> asio::awaitable<Result<void>> {
    for (int i = 0; i < 100; ++i) {
      auto sent = co_await halves->second.write_all(as_bytes(std::string_view("late")));
      if (!sent) {
        co_return sent;
      }
    }
    co_return Result<void>{};
  }());
  ASSERT_TRUE(wrote);
  ASSERT_FALSE(*wrote);
  const IoKind kind = wrote->error().kind();
  EXPECT_TRUE(kind == IoKind::BrokenPipe || kind == IoKind::ConnectionReset)
      << wrote->error().full();
}

INSTANTIATE_TEST_SUITE_P(Sockets, StreamSplit, ::testing::Values(Kind::Unix, Kind::Tcp),
                         [](const auto& info) {
                           return info.param == Kind::Unix ? std::string("Unix")
                                                           : std::string("Tcp");
                         });

// `text` sent through the writer of a socket's own split arrives whole, then end
// of stream once the writer shut.
template <class Socket, class Peer>
void expect_split_sends(asio::io_context& io, Socket ours, Peer& peer, const std::string& text) {
  auto halves = split(std::move(ours));
  ASSERT_TRUE(halves) << halves.error().full();
  auto wrote = run_task(io, halves->second.write_all(as_bytes(text)));
  ASSERT_TRUE(wrote && *wrote);
  ASSERT_TRUE(halves->second.shutdown());
  std::string got(text.size() + 1, '\0');
  std::error_code ec;
  const std::size_t n = asio::read(peer, asio::buffer(got), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_EQ(got.substr(0, n), text);
}

TEST(SplitBySocketKind, UnixGivesAnyStreamsHalvesAndTcpItsOwn) {
  static_assert(
      std::is_same_v<decltype(split(std::declval<asio::local::stream_protocol::socket>())),
                     Result<std::pair<StreamReadHalf, StreamWriteHalf>>>);
  static_assert(std::is_same_v<decltype(split(std::declval<asio::ip::tcp::socket>())),
                               Result<std::pair<TcpReadHalf, TcpWriteHalf>>>);
  asio::io_context io;
  asio::local::stream_protocol::socket unix_ours(io);
  asio::local::stream_protocol::socket unix_peer(io);
  asio::local::connect_pair(unix_ours, unix_peer);
  expect_split_sends(io, std::move(unix_ours), unix_peer, "over unix");

  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket tcp_ours(io);
  tcp_ours.connect(acceptor.local_endpoint());
  auto tcp_peer = acceptor.accept();
  expect_split_sends(io, std::move(tcp_ours), tcp_peer, "over tcp");
}

}  // namespace
}  // namespace qn::async
