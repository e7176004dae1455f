/*
 * Covers the life of a spawned task: how it ends, what an abort does to it, and what a timeout
 * does to the operation inside it. The test keeps a handle, steers the task through notifiers,
 * channels or abort(), and reads the outcome with join(): completed, failed or aborted. An abort
 * sticks, so later waits refuse too, even when the task catches the error. The strand tests show
 * the limit of this: a wait that had already completed lets the task go on unless it asks again.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "base/async/notify.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/queue.hpp"
#include "base/async/semaphore.hpp"
#include "base/async/task.hpp"
#include "base/async/timeout.hpp"
#include "base/tests/support/run_async.hpp"
#include "base/unique_fd.hpp"

namespace qn::async {
namespace {

using namespace std::chrono_literals;
using qn::test::run_async;
using qn::test::settle;

// Catches every abort and tries to go on waiting; each wait must refuse.
asio::awaitable<void> stubborn(AsyncSemaphore& sem, UnboundedQueue<int>::Receiver& rx,
                               std::vector<std::string>& seen) {
  try {
    // There are no permits in the test, so the task is parked here when the abort arrives.
    co_await sem.acquire(1);
  } catch (const asio::system_error&) {
    seen.push_back("parked wait aborted");
  }
  try {
    co_await rx.recv();  // an item is waiting: no suspension needed, still refused
  } catch (const asio::system_error&) {
    seen.push_back("ready wait aborted");
  }
  try {
    co_await sleep_for(1h);
  } catch (const asio::system_error&) {
    seen.push_back("timer aborted");
  }
  // Outside any try block, so this refusal leaves the coroutine and ends the task as aborted.
  co_await sem.acquire(1);
  seen.push_back("never");
}

TEST(TaskHandle, AbortIsStickyAcrossWaits) {
  run_async([]() -> asio::awaitable<void> {
    AsyncSemaphore sem(0);
    auto [tx, rx] = UnboundedQueue<int>::channel();
    // Queued before the task starts, so its recv() could finish at once; only the abort holds it
    // back.
    tx.send(5);
    std::vector<std::string> seen;
    auto task = spawn(co_await asio::this_coro::executor, stubborn(sem, rx, seen));
    co_await settle();
    // The thread is joined at once, so the abort has been issued before the test waits for the
    // outcome.
    std::thread([&] { task.abort(); }).join();  // from outside the run time
    EXPECT_EQ((co_await task.join()).kind, TaskOutcome::Kind::Aborted);
    EXPECT_EQ(seen, (std::vector<std::string>{"parked wait aborted", "ready wait aborted",
                                              "timer aborted"}));
    // The refused recv() took nothing: the 5 is still queued.
    EXPECT_EQ(rx.try_recv().value_or(0), 5);
    EXPECT_EQ(sem.available(), 0u);
    task.abort();  // after the end: nothing happens
  }());
}

// Has no end of its own and is never parked for long, as each turn posts itself again. An abort
// can stop it only at its co_await.
asio::awaitable<void> spin(std::atomic<int>& turns) {
  for (;;) {
    ++turns;
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
}

TEST(TaskHandle, AbortReachesABusyTaskOnAnotherThread) {
  run_async(
      []() -> asio::awaitable<void> {
        std::atomic<int> turns{0};
        auto task = spawn(co_await asio::this_coro::executor, spin(turns));
        // Waits until the task is surely under way. Posting instead of blocking leaves this thread
        // free to run it.
        while (turns.load() < 100) {
          co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        }
        task.abort();
        EXPECT_EQ((co_await task.join()).kind, TaskOutcome::Kind::Aborted);
      }(),
      4);
}

asio::awaitable<void> relay_once(Oneshot<int>::Receiver in, Oneshot<int>::Sender out) {
  auto v = co_await in.recv();
  std::move(out).send(*v + 1);
}

TEST(TaskHandle, DroppedHandleDetachesTheTask) {
  run_async([]() -> asio::awaitable<void> {
    auto [in_tx, in_rx] = Oneshot<int>::channel();
    auto [out_tx, out_rx] = Oneshot<int>::channel();
    {
      // The handle dies with this block, before the input is sent. The answer 1 + 1 = 2 below
      // shows that the task lived on.
      auto dropped = spawn(co_await asio::this_coro::executor,
                           relay_once(std::move(in_rx), std::move(out_tx)));
    }
    std::move(in_tx).send(1);
    EXPECT_EQ(co_await out_rx.recv(), std::optional<int>(2));
  }());
}

TEST(TaskHandle, ReportsHowTheBodyEnded) {
  run_async([]() -> asio::awaitable<void> {
    const auto ex = co_await asio::this_coro::executor;
    auto done = spawn(ex, []() -> asio::awaitable<void> { co_return; }());
    auto failed = spawn(ex, []() -> asio::awaitable<void> {
      // Suspends first, so the exception is thrown after a resumption and not during the first run
      // of the body.
      co_await settle();
      throw std::runtime_error("boom");
    }());
    EXPECT_EQ((co_await done.join()).kind, TaskOutcome::Kind::Completed);
    const auto outcome = co_await failed.join();
    EXPECT_EQ(outcome.kind, TaskOutcome::Kind::Failed);
    EXPECT_EQ(outcome.what, "boom");
    EXPECT_TRUE(failed.is_finished());
  }());
}

// Opens a descriptor, then waits for ever.
asio::awaitable<int> hold_fd(int& fd, Notify& never) {
  UniqueFd pipe_end;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) == 0) {
    ::close(ends[1]);
    pipe_end.reset(ends[0]);
  }
  // Passes the number out before parking, so the test can look at the descriptor after the frame
  // that owned it is gone.
  fd = pipe_end.get();
  co_await never.wait();
  co_return 1;
}

TEST(WithTimeout, ExpiryDropsTheOperationAndWhatItOpened) {
  run_async([]() -> asio::awaitable<void> {
    Notify never;
    int fd = -1;
    EXPECT_EQ(co_await with_timeout(hold_fd(fd, never), 10ms), std::nullopt);
    // Without this check, a failed pipe2 would look like success: fcntl on an invalid number fails
    // just as it does on a closed one.
    QN_CO_ASSERT(fd >= 0);
    // F_GETFD fails with -1 on a descriptor that is not open, so this shows that dropping the
    // coroutine ran the destructor of `pipe_end`.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "descriptor still open";

    auto quick = []() -> asio::awaitable<int> { co_return 7; };
    EXPECT_EQ(co_await with_timeout(quick(), 5s), std::optional<int>(7));
    EXPECT_TRUE(co_await with_timeout(sleep_for(1ms), 5s));
    EXPECT_FALSE(co_await with_deadline(sleep_for(1h), SteadyClock::now() + 1ms));
  }());
}

namespace shared_strand {

struct Steps {
  int taken = 0;
};

// Waits once (a wait that does not look at the abort again when woken), then takes
// a step; with `check` it first asks whether it was aborted meanwhile.
asio::awaitable<void> wait_then_step(Notify& notify, std::uint64_t seen, Steps& steps, bool check) {
  co_await notify.wait(seen);
  if (check) {
    // Throws when an abort came in after the wait had completed, so the step below is not taken.
    co_await throw_if_aborted();
  }
  ++steps.taken;
}

// On the waiter's strand: completes its wait, whose resumption is then queued
// behind this very step, and aborts it at once.
asio::awaitable<void> wake_then_abort(Notify& notify, const TaskHandle& waiter) {
  // No suspension lies between the two calls and the waiter shares this strand, so it cannot run
  // until both are done.
  notify.notify();
  waiter.abort();
  co_return;
}

}  // namespace shared_strand

TEST(TaskHandle, AbortOnTheSharedStrandStopsAWaitThatHadAlreadyCompleted) {
  struct Case {
    const char* name;
    bool check;
    TaskOutcome::Kind want_outcome;
    int want_steps;
  };
  // Without the check the task takes its step: the race the check exists for.
  const Case cases[] = {
      {"checks after the wait", true, TaskOutcome::Kind::Aborted, 0},
      {"takes the step unchecked", false, TaskOutcome::Kind::Completed, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_async([&c]() -> asio::awaitable<void> {
      const asio::strand<asio::any_io_executor> strand =
          asio::make_strand(co_await asio::this_coro::executor);
      Notify notify;
      shared_strand::Steps steps;
      // The epoch is read here, before the task first runs, so a notify() that beat it to the wait
      // would still be seen.
      auto waiter =
          spawn(strand, shared_strand::wait_then_step(notify, notify.epoch(), steps, c.check));
      // Lets the waiter park first, so that notify() completes a wait that is really pending.
      co_await settle();
      auto loop = spawn(strand, shared_strand::wake_then_abort(notify, waiter));
      EXPECT_EQ((co_await loop.join()).kind, TaskOutcome::Kind::Completed);
      EXPECT_EQ((co_await waiter.join()).kind, c.want_outcome);
      EXPECT_EQ(steps.taken, c.want_steps);
    }());
  }
}

TEST(TaskHandle, TasksOnOneStrandNeverRunAtTheSameTime) {
  run_async(
      []() -> asio::awaitable<void> {
        const asio::strand<asio::any_io_executor> strand =
            asio::make_strand(co_await asio::this_coro::executor);
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        // The captures live in this named lambda and not in the coroutines, so it has to outlive
        // them; the joins below see to that.
        auto busy = [&]() -> asio::awaitable<void> {
          for (int i = 0; i < 200; ++i) {
            if (inside.fetch_add(1) != 0) {
              ++overlaps;
            }
            // Lengthens the time spent inside, so that an overlap would be likelier to show.
            std::this_thread::yield();
            inside.fetch_sub(1);
            // `inside` is back to 0 before this suspension. A strand keeps tasks from running at
            // once, but they do take turns at each co_await.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          }
        };
        std::vector<TaskHandle> tasks;
        for (int i = 0; i < 4; ++i) {
          tasks.push_back(spawn(strand, busy()));
        }
        for (const auto& t : tasks) {
          EXPECT_EQ((co_await t.join()).kind, TaskOutcome::Kind::Completed);
        }
        EXPECT_EQ(overlaps.load(), 0);
      }(),
      4);
}

}  // namespace
}  // namespace qn::async
