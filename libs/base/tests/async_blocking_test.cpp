#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "base/async/blocking_pool.hpp"
#include "base/async/resolver.hpp"
#include "base/async/task.hpp"
#include "base/tests/support/run_async.hpp"

namespace qn::async {
namespace {

using namespace std::chrono_literals;
using qn::test::run_async;

// Jobs that block until released, counting how many run at once.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  int running = 0;
  bool open = false;

  void enter_and_wait() {
    std::unique_lock l(lock);
    ++running;
    changed.notify_all();
    changed.wait(l, [&] { return open; });
  }
  bool await_running(int n) {
    std::unique_lock l(lock);
    return changed.wait_for(l, 10s, [&] { return running >= n; });
  }
  void release() {
    std::scoped_lock l(lock);
    open = true;
    changed.notify_all();
  }
};

asio::awaitable<void> blocked_job(BlockingPool& pool, Gate& gate) {
  co_await run_blocking(pool, [&gate] { gate.enter_and_wait(); });
}

TEST(BlockingPool, GrowsSoThatBlockedJobsNeverQueueBehindEachOther) {
  BlockingPool pool;
  Gate gate;
  run_async([&]() -> asio::awaitable<void> {
    const auto ex = co_await asio::this_coro::executor;
    std::vector<TaskHandle> jobs;
    for (int i = 0; i < 64; ++i) {
      jobs.push_back(spawn(ex, blocked_job(pool, gate)));
    }
    // All 64 block at the same time: each got a thread of its own.
    EXPECT_TRUE(gate.await_running(64));
    EXPECT_GE(pool.threads(), 64u);
    gate.release();
    for (auto& j : jobs) {
      EXPECT_EQ((co_await j.join()).kind, TaskOutcome::Kind::Completed);
    }
  }());
}

TEST(BlockingPool, ReturnsValuesAndRethrows) {
  run_async([]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await run_blocking([] { return std::string("done"); }), "done");
    bool threw = false;
    try {
      co_await run_blocking([]() -> int { throw std::runtime_error("job failed"); });
    } catch (const std::runtime_error& e) {
      threw = std::string(e.what()) == "job failed";
    }
    EXPECT_TRUE(threw);
  }());
}

// The stand-in for a system out of threads: refused at once, never queued for a
// thread that will not come.
TEST(BlockingPool, APoolAllowedNoThreadRefusesEveryJob) {
  BlockingPool pool({.max_threads = 0});
  bool ran = false;
  for (int i = 0; i < 2; ++i) {
    EXPECT_THROW(pool.submit([&ran] { ran = true; }), std::system_error);
  }
  EXPECT_EQ(pool.threads(), 0u);
  EXPECT_FALSE(ran);
}

// A job that ends while its io_context goes down: the wake-up must not touch the
// context once it is gone. The context lives on the heap, so that the sanitizer
// sees a late touch; the rounds move the end of the job across the shutdown.
TEST(BlockingPool, AJobEndingAsItsContextGoesDownLeavesTheContextAlone) {
  BlockingPool pool;
  for (int round = 0; round < 400; ++round) {
    auto io = std::make_unique<asio::io_context>();
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto finish = std::make_shared<std::atomic<bool>>(false);
    asio::co_spawn(*io,
                   run_blocking(pool,
                                [started, finish] {
                                  *started = true;
                                  while (!*finish) {
                                  }
                                }),
                   asio::detached);
    std::thread runner([&io] { io->run(); });
    while (!*started) {
    }
    io->stop();
    runner.join();
    *finish = true;
    for (int spin = 0; spin < round * 5; ++spin) {
      std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    io.reset();
  }
}

TEST(SystemResolver, ReturnsEachAddressOnceWithThePort) {
  // Numeric hosts: getaddrinfo answers them without asking any name server.
  run_async([]() -> asio::awaitable<void> {
    auto v4 = co_await system_resolver().resolve("127.0.0.1", 8443);
    EXPECT_EQ(v4.value(),
              Endpoints{asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 8443)});
    auto v6 = co_await system_resolver().resolve("::1", 53);
    EXPECT_EQ(v6.value(), Endpoints{asio::ip::tcp::endpoint(asio::ip::make_address("::1"), 53)});
  }());
}

}  // namespace
}  // namespace qn::async
