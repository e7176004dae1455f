// The per-session tasks over a real loopback connection.

#include "helper/session_tasks.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <optional>
#include <utility>

#include "base/async/tcp_split.hpp"
#include "tests/fixtures/run_task.hpp"

namespace qn::helper {
namespace {

// Our end's write half, the peer's end plain.
struct Connection {
  asio::io_context io;
  asio::ip::tcp::socket peer{io};
  std::optional<async::TcpWriteHalf> writer;

  Connection() {
    // As the tunnel side runs: a write to a closed peer is an error, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket ours(io);
    ours.connect(acceptor.local_endpoint());
    peer = acceptor.accept();
    writer.emplace(std::move(async::split(std::move(ours))->second));
  }

  // Runs write_events to its end; false when it did not end in time.
  bool run_writer(EventReceiver events) {
    auto task = [](EventReceiver r, async::TcpWriteHalf w) -> asio::awaitable<bool> {
      co_await write_events(std::move(r), std::move(w));
      co_return true;
    };
    return test::run_task(io, task(std::move(events), std::move(*writer))).has_value();
  }

  std::string peer_read_all() {
    std::string all;
    asio::error_code ec;
    asio::read(peer, asio::dynamic_buffer(all), ec);
    return all;
  }
};

const std::vector<HelperEvent> kEvents = {
    event::State{TunnelState::Probing, std::nullopt},
    event::Stats{10, 20, 1, 2},
    event::Result{"stop", true, std::nullopt},
    event::PingResult{{PingEntry{"a:1", 7}, PingEntry{"b", std::nullopt}}},
};

TEST(WriteEvents, OneLinePerEventInQueueOrderThenEnds) {
  Connection c;
  auto [sender, receiver] = EventQueue::channel();
  std::string want;
  for (const HelperEvent& e : kEvents) {
    ASSERT_TRUE(sender.send(e));
    want += encode_event(e);
  }
  { auto closing = std::move(sender); }
  ASSERT_TRUE(c.run_writer(std::move(receiver)));
  // The write half went with the task, which shut our sending side: the peer sees the end.
  EXPECT_EQ(c.peer_read_all(), want);
}

TEST(WriteEvents, APeerThatClosedEndsItWhileSendersRemain) {
  Connection c;
  // Closed with a reset, so the very next write fails.
  ::linger abort_on_close{1, 0};
  ::setsockopt(c.peer.native_handle(), SOL_SOCKET, SO_LINGER, &abort_on_close,
               sizeof abort_on_close);
  c.peer.close();
  auto [sender, receiver] = EventQueue::channel();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sender.send(kEvents[1]));
  }
  ASSERT_TRUE(c.run_writer(std::move(receiver))) << "the writer went on after a failed write";
  EXPECT_FALSE(sender.send(kEvents[0])) << "the ended writer still holds the channel";
}

}  // namespace
}  // namespace qn::helper
