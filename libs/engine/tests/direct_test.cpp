/*
 * Tests direct connections against a real loopback acceptor: bytes both ways, half-close, the
 * memory held by small chunks, and error texts. Most tests open a pair through connect_to_peer,
 * then drive the stream under test on one side and a plain asio socket on the other. The helper
 * coroutines each handle one direction to its end, so a test can run them side by side.
 */
#include "engine/direct.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "base/async/timeout.hpp"
#include "base/tests/support/run_async.hpp"
#include "engine/tests/support/sockets.hpp"

namespace qn::engine {
namespace {

using namespace std::chrono_literals;
using asio::ip::make_address;
using asio::ip::tcp;
using qn::test::run_async;
using test::RecordingProtect;

// Hands the error code back as a value instead of throwing, so a test can tell an orderly end of
// stream from other errors.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Repeats after 256 bytes, since 31 is odd. Seed 1 gives 1, 32, 63 and so on; another seed differs
// at every position, so mixed-up directions show in the comparison.
Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = static_cast<std::uint8_t>(i * 31 + seed);
  }
  return out;
}

asio::awaitable<void> send_then_shut(StreamWriter& writer, const Bytes& data) {
  const auto sent = co_await writer.write_all(data);
  EXPECT_TRUE(sent);
  EXPECT_TRUE(co_await writer.shutdown());
}

// Reads to the end of the stream; chunks never exceed one 64 KiB receive.
asio::awaitable<void> drain(StreamReader& reader, Bytes& out) {
  for (;;) {
    auto chunk = co_await reader.read();
    // gtest's ASSERT macros use a plain return, which a coroutine does not allow, hence the
    // coroutine variant.
    QN_CO_ASSERT(chunk.has_value());
    // A successful read without a chunk is the end of the stream; errors were ruled out just
    // above.
    if (!*chunk) {
      co_return;
    }
    EXPECT_FALSE((*chunk)->empty());
    EXPECT_LE((*chunk)->size(), 65536u);
    out.insert(out.end(), (*chunk)->begin(), (*chunk)->end());
  }
}

asio::awaitable<void> peer_read_to_end(tcp::socket& peer, Bytes& out) {
  std::array<std::uint8_t, 8192> buffer;
  for (;;) {
    auto [ec, n] = co_await peer.async_read_some(asio::buffer(buffer), use_tuple);
    // Done before looking at ec, so bytes that came with the last result are kept; at the end of
    // the stream n is 0.
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    if (ec) {
      // A reset would end the loop too, but only a proper FIN counts as success.
      EXPECT_EQ(ec, asio::error::eof);
      co_return;
    }
  }
}

asio::awaitable<void> peer_write_then_shut(tcp::socket& peer, const Bytes& data) {
  auto [ec, n] = co_await asio::async_write(peer, asio::buffer(data), use_tuple);
  EXPECT_FALSE(ec);
  // Closes the sending side only, so the socket can still receive what the stream under test
  // sends.
  peer.shutdown(tcp::socket::shutdown_send);
}

// A direct stream to a loopback acceptor and the accepted peer.
struct Connected {
  OutboundStream stream;
  tcp::socket peer;
};

asio::awaitable<std::optional<Connected>> connect_to_peer(tcp::acceptor& acceptor) {
  auto protect = std::make_shared<RecordingProtect>();
  // The acceptors are bound to port 0, so the port the system chose has to be read back.
  const proto::Target target{proto::TargetAddr::parse("127.0.0.1"),
                             acceptor.local_endpoint().port()};
  // Connecting before accepting does not deadlock: the kernel completes the handshake for a
  // listening socket, and the connection waits in its backlog.
  auto stream = co_await connect_direct(protect, target);
  if (!stream) {
    ADD_FAILURE() << fmt::format("{:#}", stream.error());
    co_return std::nullopt;
  }
  auto peer = co_await acceptor.async_accept(asio::use_awaitable);
  co_return Connected{std::move(*stream), std::move(peer)};
}

TEST(ConnectDirect, CarriesBytesBothWaysAtOnce) {
  run_async(
      []() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        tcp::acceptor acceptor(co_await asio::this_coro::executor,
                               tcp::endpoint(make_address("127.0.0.1"), 0));
        auto c = co_await connect_to_peer(acceptor);
        QN_CO_ASSERT(c.has_value());
        // 3 << 20 is 3,145,728 bytes each way, far more than one 65,536-byte receive, so both
        // directions take many reads and writes.
        const Bytes up = pattern(3 << 20, 1);
        const Bytes down = pattern(3 << 20, 2);
        Bytes got_up;
        Bytes got_down;
        // All four run together. One after another, a writer could fill the socket buffers and
        // wait for a reader that has not started.
        co_await (send_then_shut(*c->stream.writer, up) && peer_read_to_end(c->peer, got_up) &&
                  peer_write_then_shut(c->peer, down) && drain(*c->stream.reader, got_down));
        EXPECT_TRUE(got_up == up);
        EXPECT_TRUE(got_down == down);
        // The end of the stream is reported again on every later read.
        auto again = co_await c->stream.reader->read();
        EXPECT_TRUE(again && !*again);
      }(),
      2);
}

TEST(ConnectDirect, DroppedWriterEndsTheSendingSideOnly) {
  run_async([]() -> asio::awaitable<void> {
    tcp::acceptor acceptor(co_await asio::this_coro::executor,
                           tcp::endpoint(make_address("127.0.0.1"), 0));
    auto c = co_await connect_to_peer(acceptor);
    QN_CO_ASSERT(c.has_value());
    c->stream.writer.reset();  // no shutdown() call

    std::array<std::uint8_t, 16> buffer;
    // The limit turns a missing FIN into a failed test instead of a hang.
    auto fin =
        co_await async::with_timeout(c->peer.async_read_some(asio::buffer(buffer), use_tuple), 10s);
    QN_CO_ASSERT(fin.has_value());
    EXPECT_EQ(std::get<0>(*fin), asio::error::eof);

    // The reader keeps its own descriptor: the connection still carries the other way.
    co_await asio::async_write(c->peer, asio::buffer(std::string_view("ping")),
                               asio::use_awaitable);
    auto chunk = co_await c->stream.reader->read();
    QN_CO_ASSERT(chunk && *chunk);
    EXPECT_EQ(as_text(**chunk), "ping");
  }());
}

TEST(ConnectDirect, SmallChunksCarryNoReceiveSizedCapacity) {
  run_async([]() -> asio::awaitable<void> {
    tcp::acceptor acceptor(co_await asio::this_coro::executor,
                           tcp::endpoint(make_address("127.0.0.1"), 0));
    auto c = co_await connect_to_peer(acceptor);
    QN_CO_ASSERT(c.has_value());
    // One 100-byte write, then its read: every chunk is small, and all are kept
    // as a relay's queue would keep them.
    const Bytes piece = pattern(100, 7);
    // Holding on to the chunks keeps their memory in use together, so the summed capacity is what
    // a queue would really occupy.
    std::vector<Bytes> chunks;
    std::size_t size = 0;
    std::size_t capacity = 0;
    for (int i = 0; i < 1000; ++i) {
      co_await asio::async_write(c->peer, asio::buffer(piece), asio::use_awaitable);
      auto chunk = co_await c->stream.reader->read();
      QN_CO_ASSERT(chunk && *chunk);
      size += (*chunk)->size();
      // Has to be read before the move below, which leaves the source without its buffer.
      capacity += (*chunk)->capacity();
      chunks.push_back(std::move(**chunk));
    }
    EXPECT_EQ(size, 100'000u);
    // 1000 chunks of 100 bytes may hold 200,000 bytes at most. If each kept the capacity of a
    // 65,536-byte receive, the sum would be 65,536,000.
    EXPECT_LE(capacity, 2 * size);
  }());
}

TEST(ConnectDirect, FailureNamesTheTarget) {
  struct Case {
    const char* name;
    const char* ip;
    const char* target;
  };
  // The target text differs from the address for IPv6, which needs brackets to keep its colons
  // apart from the port's.
  for (const Case c : {Case{"ipv4", "127.0.0.1", "127.0.0.1"}, Case{"ipv6", "::1", "[::1]"}}) {
    SCOPED_TRACE(c.name);
    auto refusing = test::refusing_on(c.ip);
    const auto port = refusing.addr.port();
    // The values come in as parameters because a coroutine copies those into its frame; captures
    // would stay in the lambda object and be lost with it.
    auto error = run_async([](std::string ip, std::uint16_t p) -> asio::awaitable<std::string> {
      const proto::Target target{proto::TargetAddr::parse(ip), p};
      auto stream = co_await connect_direct(std::make_shared<RecordingProtect>(), target);
      // Formats the error both ways: "{}" must give only the outermost context, while "{:#}" adds
      // the cause after a colon.
      co_return stream ? std::string("connected")
                       : fmt::format("{} | {:#}", stream.error(), stream.error());
    }(c.ip, port));
    const auto context = fmt::format("direct connect {}:{}", c.target, port);
    EXPECT_EQ(error, fmt::format("{} | {}: Connection refused (os error 111)", context, context));
  }
}

}  // namespace
}  // namespace qn::engine
