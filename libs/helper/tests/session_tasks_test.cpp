// The per-session tasks over a real loopback connection.

#include "helper/session_tasks.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/this_coro.hpp>
#include <optional>
#include <utility>

#include "base/async/task.hpp"
#include "base/async/tcp_split.hpp"
#include "base/async/timeout.hpp"
#include "helper/line_codec.hpp"
#include "tests/fixtures/run_task.hpp"

namespace qn::helper {
namespace {

using namespace std::chrono_literals;

// Our end's write half over a socketpair, the peer's end plain.
struct WriterAndPeer {
  asio::io_context io;
  asio::local::stream_protocol::socket peer{io};
  std::optional<async::StreamWriteHalf> writer;

  WriterAndPeer() {
    // As the tunnel side runs: a write to a closed peer is an error, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    asio::local::stream_protocol::socket ours(io);
    asio::local::connect_pair(ours, peer);
    writer.emplace(std::move(async::split(std::move(ours))->second));
  }

  // Runs write_events to its end; false when it did not end in time.
  bool run_writer(EventReceiver events) {
    auto task = [](EventReceiver r, async::StreamWriteHalf w) -> asio::awaitable<bool> {
      co_await write_events(std::move(r), std::move(w));
      co_return true;
    };
    return qn::test::run_task(io, task(std::move(events), std::move(*writer))).has_value();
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
  WriterAndPeer c;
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
  WriterAndPeer c;
  c.peer.close();
  auto [sender, receiver] = EventQueue::channel();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sender.send(kEvents[1]));
  }
  ASSERT_TRUE(c.run_writer(std::move(receiver))) << "the writer went on after a failed write";
  EXPECT_FALSE(sender.send(kEvents[0])) << "the ended writer still holds the channel";
}

// Lets a periodic task run for many of its rounds, taking the state's lock in
// between, then cancels it. What the task did by then is for the caller to look at.
struct Rounds {
  bool lock_was_free = true;
  bool ran_on = false;
  bool ended_when_cancelled = false;
};

asio::awaitable<Rounds> run_rounds(std::shared_ptr<SharedHelperState> shared,
                                   asio::awaitable<void> body) {
  Rounds seen;
  const auto task = async::spawn(co_await asio::this_coro::executor, std::move(body));
  for (int i = 0; i < 20; ++i) {
    co_await async::sleep_for(5ms);
    const auto locked = co_await async::with_timeout(shared->lock.lock(), 1s);
    seen.lock_was_free = seen.lock_was_free && locked && !shared->state.tunnel;
  }
  seen.ran_on = !task.is_finished();
  task.abort();
  const auto outcome = co_await async::with_timeout(task.join(), 1s);
  seen.ended_when_cancelled = outcome.has_value();
  co_return seen;
}

TEST(ReportStats, NothingWithoutATunnelAndNoEndOnItsOwn) {
  asio::io_context io;
  auto shared = std::make_shared<SharedHelperState>();
  auto [sender, receiver] = EventQueue::channel();
  const auto seen = qn::test::run_task(
      io, run_rounds(shared, report_stats(shared, std::move(sender), {.period = 1ms})));
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->lock_was_free);
  EXPECT_TRUE(seen->ran_on);
  EXPECT_TRUE(seen->ended_when_cancelled);
  EXPECT_EQ(receiver.try_recv().error(), async::TryRecvError::Closed)
      << "a stats event without a tunnel";
}

TEST(WatchNetwork, LeavesTheLockFreeWithoutATunnelAndEndsWhenCancelled) {
  asio::io_context io;
  auto shared = std::make_shared<SharedHelperState>();
  const auto seen = qn::test::run_task(io, run_rounds(shared, watch_network(shared, 1ms)));
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->lock_was_free);
  EXPECT_TRUE(seen->ran_on);
  EXPECT_TRUE(seen->ended_when_cancelled);
}

}  // namespace
}  // namespace qn::helper
