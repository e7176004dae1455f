/*
 * Checks the lock, the semaphore and the notifier for exclusion, fairness and lost wakes. The
 * tests on ordering spawn tasks one at a time with settle() between them, so that the order of
 * arrival is known, and have each task log its id once it gets through. The stress tests let many
 * tasks, or a plain thread, compete and compare totals at the end. Tasks hold references to locals
 * of the test, so each test joins them before those locals go out of scope.
 */
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>
#include <thread>
#include <vector>

#include "base/async/mutex.hpp"
#include "base/async/notify.hpp"
#include "base/async/semaphore.hpp"
#include "base/async/task.hpp"
#include "base/async/timeout.hpp"
#include "base/tests/support/run_async.hpp"

namespace qn::async {
namespace {

using namespace std::chrono_literals;
using qn::test::run_async;
using qn::test::settle;

TEST(AsyncMutex, HandsTheLockOverInArrivalOrder) {
  run_async([]() -> asio::awaitable<void> {
    const auto ex = co_await asio::this_coro::executor;
    AsyncMutex mutex;
    std::vector<int> order;
    std::vector<TaskHandle> tasks;
    // Held through a pointer so that the test picks the moment of release with reset().
    auto held = std::make_unique<AsyncMutex::Guard>(co_await mutex.lock());
    for (int i = 0; i < 4; ++i) {
      tasks.push_back(
          spawn(ex, [](AsyncMutex& m, std::vector<int>& out, int id) -> asio::awaitable<void> {
            auto guard = co_await m.lock();
            out.push_back(id);
            co_await settle();  // others run meanwhile and must keep waiting
          }(mutex, order, i)));
      co_await settle();  // task i queues before task i + 1
    }
    // All four are queued by now, and none may have got in while the lock was held.
    EXPECT_TRUE(order.empty());
    held.reset();
    for (auto& t : tasks) {
      EXPECT_EQ((co_await t.join()).kind, TaskOutcome::Kind::Completed);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  }());
}

struct Tally {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  // A plain int on purpose: if two tasks were inside together, updates could be lost and the total
  // would fall short.
  int count = 0;  // guarded by the mutex under test
};

asio::awaitable<void> critical_sections(AsyncMutex& mutex, Tally& tally) {
  for (int k = 0; k < 200; ++k) {
    auto guard = co_await mutex.lock();
    // fetch_add gives the value from before, so anything but 0 means that another task is inside.
    if (tally.inside.fetch_add(1) != 0) {
      ++tally.overlaps;
    }
    ++tally.count;
    // Suspends with the lock held, which gives the other tasks a chance to break in.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    // Must come before the guard goes at the end of the turn; otherwise the next owner could still
    // see 1 and count a false overlap.
    tally.inside.fetch_sub(1);
  }
}

TEST(AsyncMutex, ExcludesAcrossThreads) {
  run_async(
      []() -> asio::awaitable<void> {
        const auto ex = co_await asio::this_coro::executor;
        AsyncMutex mutex;
        Tally tally;
        std::vector<TaskHandle> tasks;
        for (int i = 0; i < 8; ++i) {
          tasks.push_back(spawn(ex, critical_sections(mutex, tally)));
        }
        for (auto& t : tasks) {
          co_await t.join();
        }
        EXPECT_EQ(tally.overlaps.load(), 0);
        EXPECT_EQ(tally.count, 8 * 200);
      }(),
      4);
}

// Permits over time: 2 are free and a request for 3 parks, then one for 1 parks behind it.
// Releasing 1 makes 3, which all go to the first, leaving 0. Releasing 1 more serves the second.
TEST(AsyncSemaphore, ServesWaitersInOrderWithoutOvertaking) {
  run_async([]() -> asio::awaitable<void> {
    const auto ex = co_await asio::this_coro::executor;
    AsyncSemaphore sem(2);
    std::vector<int> order;
    auto acquire = [](AsyncSemaphore& s, std::vector<int>& out, std::size_t n,
                      int id) -> asio::awaitable<void> {
      co_await s.acquire(n);
      out.push_back(id);
    };
    auto big = spawn(ex, acquire(sem, order, 3, 1));
    co_await settle();
    auto small = spawn(ex, acquire(sem, order, 1, 2));  // 2 are free, but the 3 came first
    co_await settle();
    EXPECT_TRUE(order.empty());
    // A waiter that cannot be served in full takes nothing on account: both permits still count as
    // free.
    EXPECT_EQ(sem.available(), 2u);
    sem.release(1);
    co_await big.join();
    // Gives the small request time to slip through wrongly before the order is checked.
    co_await settle();
    EXPECT_EQ(order, (std::vector<int>{1}));
    EXPECT_EQ(sem.available(), 0u);
    sem.release(1);
    co_await small.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
  }());
}

TEST(AsyncSemaphore, TryAcquireTakesOnlyFreePermitsNobodyWaitsFor) {
  run_async([]() -> asio::awaitable<void> {
    const auto ex = co_await asio::this_coro::executor;
    AsyncSemaphore sem(1);
    // All or nothing: the single permit is still there for the next call.
    EXPECT_FALSE(sem.try_acquire(2));
    EXPECT_TRUE(sem.try_acquire(1));
    EXPECT_FALSE(sem.try_acquire(1));
    EXPECT_EQ(sem.available(), 0u);
    sem.release(1);
    EXPECT_TRUE(sem.try_acquire(1));

    auto waiter =
        spawn(ex, [](AsyncSemaphore& s) -> asio::awaitable<void> { co_await s.acquire(2); }(sem));
    co_await settle();
    sem.release(1);
    // One permit is free, but the parked waiter needs 2 and was first, so even a request that
    // would fit is refused.
    EXPECT_FALSE(sem.try_acquire(1)) << "overtook a waiter that came first";
    sem.release(1);
    co_await waiter.join();
    EXPECT_EQ(sem.available(), 0u);
  }());
}

TEST(AsyncSemaphore, PlainThreadsReleaseWhatTasksAcquire) {
  run_async(
      []() -> asio::awaitable<void> {
        const auto ex = co_await asio::this_coro::executor;
        AsyncSemaphore sem(0);
        std::vector<TaskHandle> tasks;
        for (int i = 0; i < 4; ++i) {
          tasks.push_back(spawn(ex, [](AsyncSemaphore& s) -> asio::awaitable<void> {
            for (int k = 0; k < 500; ++k) {
              co_await s.acquire(3);
            }
          }(sem)));
        }
        std::thread releaser([&] {
          // Exactly what the tasks take: 4 tasks with 500 rounds of 3 make 6000 permits. One fewer
          // would leave a task waiting for ever, one more would leave a permit over.
          for (int k = 0; k < 4 * 500 * 3; ++k) {
            sem.release(1);
          }
        });
        for (auto& t : tasks) {
          EXPECT_EQ((co_await t.join()).kind, TaskOutcome::Kind::Completed);
        }
        // The thread uses `sem` by reference, so it must end before `sem` does.
        releaser.join();
        EXPECT_EQ(sem.available(), 0u);
      }(),
      4);
}

TEST(Notify, WakesEveryWaiterButStoresNothing) {
  run_async([]() -> asio::awaitable<void> {
    const auto ex = co_await asio::this_coro::executor;
    Notify notify;
    std::atomic<int> woken{0};
    std::vector<TaskHandle> tasks;
    for (int i = 0; i < 3; ++i) {
      tasks.push_back(spawn(ex, [](Notify& n, std::atomic<int>& count) -> asio::awaitable<void> {
        co_await n.wait();
        ++count;
      }(notify, woken)));
    }
    // All three must be parked first: a notify() that comes before a wait is not remembered.
    co_await settle();
    notify.notify();
    for (auto& t : tasks) {
      co_await t.join();
    }
    EXPECT_EQ(woken.load(), 3);

    // Nobody waited for that notify(): a later wait does not see it...
    EXPECT_FALSE(co_await with_timeout(notify.wait(), 20ms));
    // ...unless it read the epoch before the notify().
    const auto seen = notify.epoch();
    notify.notify();
    // The epoch has moved on since `seen` was read, so this wait ends although the notify() came
    // first. Reading the epoch before checking a condition closes the gap between the check and
    // the wait.
    EXPECT_TRUE(co_await with_timeout(notify.wait(seen), 5s));
  }());
}

}  // namespace
}  // namespace qn::async
