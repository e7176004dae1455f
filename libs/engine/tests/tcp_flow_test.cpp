// The flow table against the real bridge and core, run on the test thread as the
// stack thread runs it: crafted segments play the application, the test drains
// the command channel and applies the flow ops, and a seam takes each flow's task
// halves so the test can drive them.

// The core's header names constants like macros of system headers.
#include "tcpip/bridge.hpp"
// The rest.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <thread>

#include "base/async/notify.hpp"
#include "base/log_capture.hpp"
#include "engine/tcp_flow.hpp"
#include "support/packets.hpp"

namespace qn::engine::test {
namespace {

using namespace std::chrono_literals;

// The application's end of each crafted packet. The core answers in the place of kRemote, so the
// accept callback gets kRemote as its local address.
const Ipv4 kApp = {10, 8, 0, 2};
const Ipv4 kRemote = {198, 18, 0, 1};

// What the core calls reached, counted on their way to the bridge.
struct CallCounts {
  int writes = 0;
  int outputs = 0;
  std::vector<std::uint16_t> recved;
  int shutdowns = 0;
  int closes = 0;
  int aborts = 0;
  int fail_writes_with_mem = 0;  // the next this many writes fail with ERR_MEM
};
// Global because the wrappers below capture nothing. The fixture's constructor zeroes it for each
// test, and it needs no lock since the table runs on the test thread.
CallCounts g_calls;

// Each wrapper counts and then forwards to the real bridge, so the core still behaves as usual.
// The send buffer query goes straight through, uncounted.
FlowCoreCalls counting_calls() {
  return FlowCoreCalls{
      [](tcpip::TcpHandle pcb, const std::uint8_t* data, std::uint16_t len) {
        // A made-up failure returns before the counter moves and before the core sees the bytes,
        // so `writes` holds only the calls that reached the core.
        if (g_calls.fail_writes_with_mem > 0) {
          --g_calls.fail_writes_with_mem;
          return int{tcpip::ERR_MEM};
        }
        ++g_calls.writes;
        return tcpip::bridge_tcp_write(pcb, data, len);
      },
      [](tcpip::TcpHandle pcb) {
        ++g_calls.outputs;
        return tcpip::bridge_tcp_output(pcb);
      },
      [](tcpip::TcpHandle pcb, std::uint16_t len) {
        g_calls.recved.push_back(len);
        tcpip::bridge_tcp_recved(pcb, len);
      },
      tcpip::bridge_tcp_sndbuf,
      [](tcpip::TcpHandle pcb) {
        ++g_calls.closes;
        tcpip::bridge_tcp_close(pcb);
      },
      [](tcpip::TcpHandle pcb) {
        ++g_calls.aborts;
        tcpip::bridge_tcp_abort(pcb);
      },
      [](tcpip::TcpHandle pcb, int rx, int tx) {
        ++g_calls.shutdowns;
        return tcpip::bridge_tcp_shutdown(pcb, rx, tx);
      },
  };
}

// The bridge callbacks capture nothing, so they find the fixture's table and output through these
// pointers. They point into the running fixture and must be set before the first packet goes in.
TcpFlowTable* g_table = nullptr;
std::vector<Bytes>* g_output = nullptr;
std::uint64_t g_next_id = 1;

// Two threads are at work: the test thread calls the bridge and the table, and `runner_` runs the
// coroutines on `io_`. They meet in the command channel, which has a lock, in the flow's budget
// and in futures.
class TcpFlowTableTest : public ::testing::Test {
 protected:
  TcpFlowTableTest() {
    g_calls = {};
    // The work guard, a member and so already in place, keeps run() from returning while there is
    // no coroutine to run.
    runner_ = std::thread([this] { io_.run(); });
    table_.emplace(
        io_.get_executor(), commands_, engine_,
        [this](FlowTaskArgs args) {
          // Kept instead of run, so a test can read a flow's `rx` or write against its `budget` in
          // the real task's place.
          tasks_.push_back(std::move(args));
          // Holds the flow open until the table aborts it.
          return async::spawn(io_.get_executor(), park_forever());
        },
        counting_calls());
    g_table = &*table_;
    g_output = &output_;
    g_next_id = 1;
    tcpip::bridge_set_output_fn([](const std::uint8_t* data, std::uint16_t len, int) {
      g_output->emplace_back(data, data + len);
    });
    // Runs inside bridge_input() when a handshake reaches the core's accept step. What it returns
    // comes back as `conn` in the later callbacks for this connection.
    tcpip::bridge_set_accept_fn([](const std::uint8_t*, std::uint16_t, const std::uint8_t* local,
                                   std::uint16_t port, int, tcpip::TcpHandle pcb) -> void* {
      const std::uint64_t id = g_next_id++;
      g_table->open(id, pcb, asio::ip::address_v4({local[0], local[1], local[2], local[3]}), port,
                    true);
      // The id itself travels as the pointer value. There is no object behind it, so it must only
      // be turned back with id_of(), never dereferenced.
      return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id));
    });
    tcpip::bridge_set_recv_fn([](void* conn, const std::uint8_t* data, std::uint16_t len) {
      // A length of zero becomes an empty chunk, which is how the end of the application's stream
      // reaches the flow's `rx`, behind the data that came before it.
      g_table->on_data(id_of(conn), len > 0 ? Bytes(data, data + len) : Bytes{});
    });
    // Only notes the flow. The queue moves on when the test calls service_sent_list(), outside the
    // core's callback.
    tcpip::bridge_set_sent_fn([](void* conn, std::uint16_t) { g_table->note_sent(id_of(conn)); });
    tcpip::bridge_set_err_fn([](void* conn, int err) { g_table->on_error(id_of(conn), err); });
    tcpip::bridge_reset_timeouts();
    tcpip::bridge_init();
  }
  // The order matters: `g_table` stays set until the bridge is shut down, so a callback raised
  // while flows are removed still finds the table. stop() lets run() return even if a coroutine is
  // still parked, and the join must come before `io_` and the thread object are destroyed.
  ~TcpFlowTableTest() override {
    table_->remove_all();
    tcpip::bridge_shutdown();
    g_table = nullptr;
    table_.reset();
    tasks_.clear();
    work_.reset();
    io_.stop();
    runner_.join();
  }

  static std::uint64_t id_of(void* conn) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(conn));
  }
  static asio::awaitable<void> park_forever() {
    // Nobody else can reach this local object, so the wait ends only by cancellation.
    async::Notify never;
    co_await never.wait();
  }

  // The core handles the packet before this returns, so callbacks have run and replies are in
  // `output_` by the next line of a test.
  void input(const TcpSegment& s) {
    const Bytes p = ipv4_tcp(kApp, kRemote, s);
    tcpip::bridge_input(p.data(), static_cast<int>(p.size()));
  }

  // The handshake; flow 1 is open afterwards.
  void establish() {
    input({40000, 80, 1000, 0, kSyn, {}});
    ASSERT_EQ(output_.size(), 1u);
    const Bytes& s = output_.front();
    // The sequence number sits 4 bytes into the TCP header, behind 20 bytes of IPv4 header. The
    // SYN takes one number itself, so the core's first data byte is one further on, just as the
    // application goes from 1000 to 1001.
    next_seq_ = load_be32(&s[20 + 4]) + 1;
    input({40000, 80, 1001, next_seq_, kAck, {}});
    ASSERT_TRUE(table_->contains(1));
    // Without this, TCP options in the SYN+ACK would count as data in sent_bytes().
    output_.clear();
  }

  // Data bytes the core has sent to the application so far, and the flags seen.
  std::size_t sent_bytes() const {
    std::size_t n = 0;
    for (const auto& p : output_) {
      // 20 bytes of IPv4 header and 20 of TCP header, which holds for segments without options. A
      // bare ACK adds 0.
      n += p.size() - 40;
    }
    return n;
  }
  bool sent_flag(std::uint8_t flag) const {
    return std::any_of(output_.begin(), output_.end(),
                       [&](const Bytes& p) { return (p[20 + 13] & flag) != 0; });
  }
  // The application acknowledges everything it got.
  void ack_all(std::uint8_t extra_flags = 0) {
    // The acknowledgement covers data only. A FIN takes one more number, so after 100 bytes and a
    // FIN this acknowledges `next_seq_` + 100 and leaves the FIN open.
    input({40000,
           80,
           1001 + app_sent_,
           static_cast<std::uint32_t>(next_seq_ + sent_bytes()),
           static_cast<std::uint8_t>(kAck | extra_flags),
           {}});
  }

  // Goes straight to flow 1, past the command channel, so only ops sent through `commands_` show
  // up in drain().
  void apply(TcpOp op) { table_->apply(1, std::move(op), now_); }

  // Applies every flow op queued so far, in order.
  std::size_t drain() {
    std::deque<StackCommand> items;
    {
      std::scoped_lock lock(channel_->lock);
      // Taking the whole queue at once frees the lock before any op is applied. An op may hand
      // permits back and so let a writer queue more; that lands in the emptied channel and counts
      // for the next drain().
      items.swap(channel_->items);
    }
    std::size_t ops = 0;
    for (auto& c : items) {
      // Commands of other kinds are dropped without being counted.
      if (auto* t = std::get_if<stack_command::TcpOp>(&c)) {
        table_->apply(t->id, std::move(t->op), now_);
        ++ops;
      }
    }
    return ops;
  }
  std::size_t queued_ops() {
    std::scoped_lock lock(channel_->lock);
    return channel_->items.size();
  }
  template <class Pred>
  bool eventually(Pred pred) {
    // Polls, since the condition is met by the other thread. The predicate must do its own
    // locking, as queued_ops() does.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) {
        return false;
      }
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  template <class T>
  std::future<T> run(asio::awaitable<T> body) {
    // The body runs on `runner_`, so blocking on the future here does not stall it. An exception
    // from the body comes out of get().
    return asio::co_spawn(io_, std::move(body), asio::use_future);
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread runner_;
  std::shared_ptr<detail::CommandChannel> channel_ = std::make_shared<detail::CommandChannel>();
  StackSender commands_{channel_, std::make_shared<std::atomic<std::uint64_t>>(0)};
  std::shared_ptr<Engine> engine_ = std::make_shared<Engine>(Outbound{}, Router(RouterRules{}));
  std::vector<FlowTaskArgs> tasks_;
  std::optional<TcpFlowTable> table_;
  std::vector<Bytes> output_;
  // Sequence number of the core's first data byte, set by establish().
  std::uint32_t next_seq_ = 0;
  // Data bytes the application has sent. input() does not keep it up to date; a test that sends
  // data adds to it itself.
  std::uint32_t app_sent_ = 0;
  // Fixed for the whole test, so that time limits can be checked to the millisecond without
  // waiting.
  TcpFlowTable::Clock::time_point now_ = TcpFlowTable::Clock::now();
};

TEST_F(TcpFlowTableTest, LargestWriteEntersInTwoPiecesWithOneOutput) {
  establish();
  auto& budget = *tasks_.at(0).budget;
  FlowWriter writer(commands_, tasks_[0].budget, 1);
  // The write is done once its op is queued, before the core has seen a byte. That is why the
  // permits are still out on the next line and come back only with drain().
  ASSERT_TRUE(run(writer.write_all(Bytes(65536, 'w'))).get());
  EXPECT_EQ(budget.available(), kFlowBudget - 65536);
  EXPECT_EQ(drain(), 1u);
  EXPECT_EQ(g_calls.writes, 2) << "65,535 then 1";
  EXPECT_EQ(g_calls.outputs, 1);
  EXPECT_EQ(budget.available(), kFlowBudget) << "every permit back";
  EXPECT_GT(sent_bytes(), 0u);
}

TEST_F(TcpFlowTableTest, FullSendBufferHoldsTheWriterAtTheBudgetUntilAcknowledged) {
  establish();
  auto& budget = *tasks_.at(0).budget;
  FlowWriter writer(commands_, tasks_[0].budget, 1);
  // Eight pieces of 65,536 bytes use up the whole budget, so the ninth can't be queued until
  // permits return.
  const Bytes data(9 * 65536, 'w');
  auto done = run(writer.write_all(data));
  ASSERT_TRUE(eventually([&] { return queued_ops() == 8; }));
  EXPECT_EQ(budget.available(), 0u);
  EXPECT_NE(done.wait_for(50ms), std::future_status::ready) << "the ninth piece waits";
  EXPECT_EQ(drain(), 8u);
  // The permits of what entered the core let the ninth piece go.
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_EQ(drain(), 1u);
  EXPECT_FALSE(table_->pending(1)) << "a full buffer waits for acknowledgements, not the tick";
  const int writes_before = g_calls.writes;
  ack_all();
  table_->service_sent_list();
  EXPECT_GT(g_calls.writes, writes_before) << "the acknowledgement brought the queue back";
}

TEST_F(TcpFlowTableTest, OutOfMemoryWaitsForTheTickWithoutGivingPermitsBack) {
  establish();
  auto& budget = *tasks_.at(0).budget;
  FlowWriter writer(commands_, tasks_[0].budget, 1);
  ASSERT_TRUE(run(writer.write_all(Bytes(1000, 'w'))).get());
  g_calls.fail_writes_with_mem = 1;
  drain();
  EXPECT_EQ(g_calls.writes, 0);
  // Nothing entered the core, so there was nothing to push out either.
  EXPECT_EQ(g_calls.outputs, 0);
  EXPECT_EQ(budget.available(), kFlowBudget - 1000);
  EXPECT_TRUE(table_->pending(1));
  // Stands in for the tick: the one failure is used up, so this retry goes through and gives back
  // the 1,000 permits.
  table_->flush_pending();
  EXPECT_EQ(g_calls.writes, 1);
  EXPECT_EQ(budget.available(), kFlowBudget);
  EXPECT_GT(sent_bytes(), 0u);
}

TEST_F(TcpFlowTableTest, RecvedGoesToTheCoreInPiecesOf65535) {
  establish();
  // The core's call takes a 16-bit length: 131,070 is sent as 65,535 twice. The zero after it must
  // make no call at all.
  apply(tcp_op::Recved(131070));
  apply(tcp_op::Recved(0));
  EXPECT_EQ(g_calls.recved, (std::vector<std::uint16_t>{65535, 65535}));
}

TEST_F(TcpFlowTableTest, ShutdownSendsOneFinAfterTheQueueAndTheAppsFinCloses) {
  establish();
  // Enough failures to keep the 100 bytes queued through both the write and the shutdown.
  g_calls.fail_writes_with_mem = 2;
  apply(tcp_op::Write(Bytes(100, 'w')));
  apply(tcp_op::Shutdown{});
  EXPECT_EQ(g_calls.shutdowns, 0) << "the FIN waits for the queued bytes";
  table_->flush_pending();
  // A repeated shutdown must not send a second FIN.
  apply(tcp_op::Shutdown{});
  EXPECT_EQ(g_calls.shutdowns, 1);
  EXPECT_EQ(sent_bytes(), 100u);
  EXPECT_TRUE(sent_flag(kFin));
  ack_all();
  app_sent_ = 0;
  // Undecided: the application's FIN after our side was shut closes it when serviced.
  input({40000, 80, 1001, static_cast<std::uint32_t>(next_seq_ + 101), kAck | kFin, {}});
  // The core's callback only marks the flow; the close itself waits for service_sent_list().
  EXPECT_TRUE(table_->contains(1));
  table_->service_sent_list();
  EXPECT_FALSE(table_->contains(1));
  EXPECT_EQ(g_calls.closes, 1);
  EXPECT_EQ(g_calls.aborts, 0);
}

TEST_F(TcpFlowTableTest, AppsLastBytesAndFinAfterOurFinWaitForTheRelayingTasksClose) {
  establish();
  // Attaching with the engine's current router settles the route. From here the flow has a
  // relaying task, and closing it is left to that task.
  apply(tcp_op::Attach(std::nullopt, engine_->router(), RouteAction::Direct));
  apply(tcp_op::Shutdown{});
  ASSERT_TRUE(sent_flag(kFin));
  // The core acknowledges these bytes to the application at once.
  input({40000, 80, 1001, next_seq_ + 1, kAck | kFin, Bytes{'l', 'a', 's', 't'}});
  table_->service_sent_list();
  ASSERT_TRUE(table_->contains(1)) << "the bytes have not reached the outbound yet";
  auto& rx = tasks_.at(0).rx;
  auto last = rx.try_recv();
  ASSERT_TRUE(last);
  EXPECT_EQ(as_text(*last), "last");
  auto end = rx.try_recv();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->empty());
  apply(tcp_op::Close{});
  EXPECT_FALSE(table_->contains(1));
  EXPECT_EQ(g_calls.closes, 1);
  EXPECT_EQ(g_calls.aborts, 0);
}

TEST_F(TcpFlowTableTest, CloseWithAQueueThatNeverDrainsIsResetOnlyAfterTheReapPeriod) {
  establish();
  // More failures than the test can use up, so the queue never empties.
  g_calls.fail_writes_with_mem = 1000;
  apply(tcp_op::Write(Bytes(100, 'w')));
  apply(tcp_op::Close{});
  EXPECT_TRUE(table_->contains(1));
  table_->reap(now_ + 10s);
  EXPECT_TRUE(table_->contains(1)) << "10 s exactly is not enough";
  table_->reap(now_ + 10s + 1ms);
  EXPECT_FALSE(table_->contains(1));
  EXPECT_EQ(g_calls.aborts, 1);
}

TEST_F(TcpFlowTableTest, CloseWithAnEmptyQueueFinishesAtOnce) {
  establish();
  apply(tcp_op::Close{});
  EXPECT_FALSE(table_->contains(1));
  EXPECT_EQ(g_calls.shutdowns, 1);
  EXPECT_EQ(g_calls.closes, 1);
  EXPECT_TRUE(sent_flag(kFin));
}

TEST_F(TcpFlowTableTest, AttachWithAnOlderRouterDecidesAgain) {
  establish();
  // Taken before set_router(), so by the time of the attach it is no longer the engine's current
  // router.
  const auto old_router = engine_->router();
  // An undecided flow survives any routing change.
  EXPECT_EQ(table_->reroute_all(std::make_shared<const Router>(RouterRules{.adblock = {}})), 0u);
  RouterRules direct;
  // Covers kRemote, so the new rules say Direct where the task had chosen Proxy. The two differ,
  // and the flow is aborted.
  direct.cidrs = {"198.18.0.0/16"};
  engine_->set_router(Router(direct));
  log::Capture capture(log::Level::Debug);
  apply(tcp_op::Attach(std::nullopt, old_router, RouteAction::Proxy));
  EXPECT_FALSE(table_->contains(1));
  EXPECT_EQ(g_calls.aborts, 1);
  EXPECT_TRUE(
      capture.contains("qn_engine::tcp_flow", "reroute 198.18.0.1:80 (None): Proxy -> Direct"));
}

TEST_F(TcpFlowTableTest, ErrorsForKnownAndUnknownFlows) {
  establish();
  log::Capture capture(log::Level::Debug);
  table_->on_error(7, -14);
  EXPECT_TRUE(capture.lines().empty());
  table_->on_error(1, -14);
  EXPECT_FALSE(table_->contains(1));
  EXPECT_TRUE(capture.contains("qn_engine::tcp_flow", "tcp 198.18.0.1:80 err -14"));
  EXPECT_EQ(g_calls.aborts + g_calls.closes, 0) << "the core already freed it";
}

TEST_F(TcpFlowTableTest, ReaderCoalescesWhatWaitsAndReportsItOnTheNextRead) {
  establish();
  for (int i = 0; i < 3; ++i) {
    // The segments start at 1001, 2001 and 3001 and wait as three chunks, which a single read
    // joins into 3,000 bytes.
    input({40000, 80, 1001 + app_sent_, next_seq_, kAck, Bytes(1000, 'a')});
    app_sent_ += 1000;
  }
  FlowReader reader(commands_, 1, std::move(tasks_.at(0).rx), false);
  auto first = run(reader.read()).get();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->size(), 3000u);
  EXPECT_EQ(queued_ops(), 0u) << "nothing is reported before it was passed on";
  input({40000, 80, 1001 + app_sent_, next_seq_, kAck | kFin, {}});
  auto second = run(reader.read()).get();
  ASSERT_TRUE(second);
  // The outer optional says the read worked; the empty inner one says the stream is over.
  EXPECT_FALSE(*second) << "end of stream";
  drain();
  EXPECT_EQ(g_calls.recved, (std::vector<std::uint16_t>{3000}));
}

TEST(FlowReader, TakesWhatWaitsUpTo64KiBPlusOneChunk) {
  asio::io_context io;
  auto channel = std::make_shared<detail::CommandChannel>();
  StackSender commands(channel, std::make_shared<std::atomic<std::uint64_t>>(0));
  auto [tx, rx] = FlowChannel::channel();
  // Chunks are added while fewer than 65,536 bytes are held: 0 and 40,000 still take one, 80,000
  // does not.
  for (int i = 0; i < 3; ++i) {
    tx.send(Bytes(40000, static_cast<std::uint8_t>(i)));
  }
  FlowReader reader(commands, 5, std::move(rx), false);
  auto first = asio::co_spawn(io, reader.read(), asio::use_future);
  io.run();
  auto got = first.get();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->size(), 80000u) << "the third chunk waits";
  EXPECT_TRUE(channel->items.empty());
  // run() came back because its work was finished, and without restart() the next run() would
  // return at once.
  io.restart();
  auto second = asio::co_spawn(io, reader.read(), asio::use_future);
  io.run();
  ASSERT_EQ(channel->items.size(), 1u);
  const auto& op = std::get<stack_command::TcpOp>(channel->items.front());
  EXPECT_EQ(op.id, 5u);
  // The second read first reports the 80,000 bytes the first one handed out, then returns the last
  // chunk, which is not reported yet.
  EXPECT_EQ(std::get<tcp_op::Recved>(op.op).count, 80000u);
  EXPECT_EQ((*second.get())->size(), 40000u);
}

}  // namespace
}  // namespace qn::engine::test
