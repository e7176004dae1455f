// Every wait of the kit, cancelled: by a time bound while nothing comes, and just
// after a waker handed it what it waited for but before it could run (the other
// branch of `||` won). Either way nothing may be lost: the item, value, lock or
// permits stay with the primitive for the next caller.

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <latch>
#include <memory>

#include "base/async/blocking_pool.hpp"
#include "base/async/broadcast.hpp"
#include "base/async/mutex.hpp"
#include "base/async/notify.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/queue.hpp"
#include "base/async/semaphore.hpp"
#include "base/async/task.hpp"
#include "base/async/timeout.hpp"
#include "base/tests/support/run_async.hpp"

namespace qn::async {
namespace {

using namespace std::chrono_literals;
using qn::test::run_async;
using qn::test::settle;

// One of each primitive in a state where a wait must park: channels empty, no permits free and,
// once `held` is filled, the lock taken.
struct Fixture {
  std::pair<UnboundedQueue<int>::Sender, UnboundedQueue<int>::Receiver> queue =
      UnboundedQueue<int>::channel();
  // Capacity 1 is enough, as a case sends a single 7.
  std::pair<BoundedQueue<int>::Sender, BoundedQueue<int>::Receiver> bounded =
      BoundedQueue<int>::channel(1);
  std::pair<Oneshot<int>::Sender, Oneshot<int>::Receiver> oneshot = Oneshot<int>::channel();
  std::pair<Broadcast<int>::Sender, Broadcast<int>::Receiver> broadcast =
      Broadcast<int>::channel(4);
  AsyncMutex mutex;
  // Declared after `mutex`, so it is destroyed first and the guard never outlives its lock.
  std::optional<AsyncMutex::Guard> held;  // locked before each case
  AsyncSemaphore semaphore{0};
  Notify notify;
};

// The steps are plain function pointers, so the lambdas in the table cannot capture. That matters
// for coroutine lambdas: captures live in the closure, not in the coroutine's frame, so all state
// comes in through the Fixture reference.
struct Case {
  const char* name;
  asio::awaitable<void> (*wait)(Fixture&);
  void (*wake)(Fixture&);                    // hands the waiter what it waits for
  asio::awaitable<void> (*check)(Fixture&);  // it is still there
};

const Case kCases[] = {
    {"queue", [](Fixture& f) -> asio::awaitable<void> { co_await f.queue.second.recv(); },
     [](Fixture& f) { f.queue.first.send(7); },
     [](Fixture& f) -> asio::awaitable<void> {
       // An item lost to the cancelled wait leaves the queue empty; value_or(0) then makes this a
       // failed comparison with 7, not a bad access.
       EXPECT_EQ(f.queue.second.try_recv().value_or(0), 7);
       // With no co_await in the body, this co_return is what makes the lambda a coroutine.
       co_return;
     }},
    {"bounded queue", [](Fixture& f) -> asio::awaitable<void> { co_await f.bounded.second.recv(); },
     [](Fixture& f) { EXPECT_TRUE(f.bounded.first.try_send(7)); },
     [](Fixture& f) -> asio::awaitable<void> {
       EXPECT_EQ(f.bounded.second.try_recv().value_or(0), 7);
       co_return;
     }},
    {"oneshot", [](Fixture& f) -> asio::awaitable<void> { co_await f.oneshot.second.recv(); },
     [](Fixture& f) { std::move(f.oneshot.first).send(7); },
     [](Fixture& f) -> asio::awaitable<void> {
       // A second recv() on the same receiver: it would give nullopt had the cancelled one used up
       // the value.
       EXPECT_EQ(co_await f.oneshot.second.recv(), std::optional<int>(7));
     }},
    {"broadcast", [](Fixture& f) -> asio::awaitable<void> { co_await f.broadcast.second.recv(); },
     [](Fixture& f) { f.broadcast.first.send(7); },
     [](Fixture& f) -> asio::awaitable<void> {
       EXPECT_EQ(f.broadcast.second.try_recv().value_or(0), 7);
       co_return;
     }},
    {"mutex", [](Fixture& f) -> asio::awaitable<void> { auto guard = co_await f.mutex.lock(); },
     [](Fixture& f) { f.held.reset(); },
     [](Fixture& f) -> asio::awaitable<void> {
       // The bound turns a leaked lock into a failure after 5 s; a bare lock() would hang the
       // test.
       EXPECT_TRUE(co_await with_timeout(f.mutex.lock(), 5s)) << "the lock leaked";
     }},
    {"semaphore", [](Fixture& f) -> asio::awaitable<void> { co_await f.semaphore.acquire(2); },
     [](Fixture& f) { f.semaphore.release(2); },
     [](Fixture& f) -> asio::awaitable<void> {
       // Starts at 0 and gets 2, so 2 must be free again. A smaller number means that the
       // cancelled acquire(2) kept permits.
       EXPECT_EQ(f.semaphore.available(), 2u);
       co_return;
     }},
    {"notify", [](Fixture& f) -> asio::awaitable<void> { co_await f.notify.wait(); },
     [](Fixture& f) { f.notify.notify(); }, [](Fixture&) -> asio::awaitable<void> { co_return; }},
};

// Builds the fixture on the heap, so that handing it back moves only the pointer and not a mutex
// that is already locked.
asio::awaitable<std::unique_ptr<Fixture>> locked_fixture() {
  auto f = std::make_unique<Fixture>();
  f->held.emplace(co_await f->mutex.lock());
  co_return f;
}

// Here the wake comes after the timeout. A waiter left registered by the cancelled wait would be
// handed the item, and the check would miss it.
TEST(Cancellation, TimedOutWaitLeavesNothingBehind) {
  run_async([]() -> asio::awaitable<void> {
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      auto f = co_await locked_fixture();
      EXPECT_FALSE(co_await with_timeout(c.wait(*f), 10ms));
      c.wake(*f);  // nobody may be left waiting to take it
      // Gives a leftover waiter the chance to run and take the item before the check looks.
      co_await settle();
      co_await c.check(*f);
    }
  }());
}

// Takes everything by reference, so the caller must join this task before the rival or the fixture
// goes away.
asio::awaitable<void> wake_both(Notify& rival, const Case& c, Fixture& f) {
  co_await settle();  // both branches are parked by now
  rival.notify();     // the rival resumes first and wins...
  c.wake(f);          // ...while the loser has already been handed its due
}

TEST(Cancellation, WaiterWokenAsItLosesGivesItBack) {
  run_async([]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    const auto ex = co_await asio::this_coro::executor;
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      auto f = co_await locked_fixture();
      Notify rival;
      // Spawned before the wait below starts; the settle() at its head gives both branches of `||`
      // time to park.
      auto waker = spawn(ex, wake_both(rival, c, *f));
      auto first = co_await (c.wait(*f) || rival.wait());
      // Index 1 is the right-hand branch, the rival. Index 0 would mean that the wait under test
      // won, and then the case would prove nothing.
      EXPECT_EQ(first.index(), 1u);
      // Ends the waker's use of `rival` and `*f`, and makes sure that the wake has happened before
      // the check.
      co_await waker.join();
      co_await c.check(*f);
    }
  }());
}

// Giving up on a blocking job ends only the wait. Were the timeout to wait for the job, this would
// deadlock: `release` is counted down only after run_async has returned.
TEST(Cancellation, BlockingWaitReturnsWhileTheJobRunsOn) {
  // Shared with the job, which outlives the test body.
  auto release = std::make_shared<std::latch>(1);
  auto finished = std::make_shared<std::latch>(1);
  run_async([&]() -> asio::awaitable<void> {
    auto job = [release, finished] {
      release->wait();
      finished->count_down();
      return 1;
    };
    EXPECT_FALSE(co_await with_timeout(run_blocking(std::move(job)), 10ms));
  }());
  release->count_down();
  // Returns only once the job has run past its own wait, which shows that the timeout did not stop
  // it.
  finished->wait();
}

TEST(Cancellation, CancelledJoinLeavesTheTaskRunning) {
  run_async([]() -> asio::awaitable<void> {
    auto [tx, rx] = Oneshot<int>::channel();
    // The receiver goes in as a parameter because parameters are moved into the coroutine's frame,
    // while the lambda itself is a temporary that is gone after this statement.
    auto task = spawn(co_await asio::this_coro::executor,
                      [](Oneshot<int>::Receiver r) -> asio::awaitable<void> {
                        co_await r.recv();
                      }(std::move(rx)));
    EXPECT_FALSE(co_await with_timeout(task.join(), 10ms));
    EXPECT_FALSE(task.is_finished());
    std::move(tx).send(1);
    // The cancelled join has not used up the handle: a second join still gets the outcome.
    EXPECT_EQ((co_await task.join()).kind, TaskOutcome::Kind::Completed);
  }());
}

// `sentinel` lives as long as the coroutine's frame.
asio::awaitable<void> park_for_good(const Case& c, Fixture& f, std::shared_ptr<int> sentinel) {
  co_await c.wait(f);  // nobody wakes it
  ++*sentinel;
}

asio::awaitable<void> lock_held(Fixture& f) { f.held.emplace(co_await f.mutex.lock()); }

TEST(Cancellation, ContextShutdownDestroysParkedCoroutines) {
  // Outside the block, so that it outlives the io_context: the parked frames refer to it while
  // they are being destroyed.
  Fixture f;
  std::vector<std::weak_ptr<int>> frames;
  {
    asio::io_context ctx;
    // Started before the waiters, so that the mutex case finds the lock taken and parks.
    asio::co_spawn(ctx, lock_held(f), asio::detached);
    std::vector<TaskHandle> tasks;
    for (const auto& c : kCases) {
      auto sentinel = std::make_shared<int>(0);
      // A weak reference only. The one strong reference moves into the coroutine on the next line,
      // so expiry means that its frame is gone.
      frames.push_back(sentinel);
      tasks.push_back(spawn(ctx.get_executor(), park_for_good(c, f, std::move(sentinel))));
    }
    // poll() runs what is ready without blocking; 0 means that nothing is left to run and the
    // tasks are parked.
    while (ctx.poll() > 0) {
    }
    for (const auto& frame : frames) {
      // Still alive here, so the expiry checked below comes from leaving the block and not from a
      // wait that ended early.
      EXPECT_FALSE(frame.expired());
    }
  }
  for (const auto& frame : frames) {
    EXPECT_TRUE(frame.expired()) << "a parked coroutine outlived its io_context";
  }
}

}  // namespace
}  // namespace qn::async
