/*
 * Checks how both_until_failure() joins two operations: success needs both, while an error or a
 * cancellation ends the pair. The operations are after() coroutines that sleep and then return a
 * given result. Each reports through two flags, one set when its frame goes and one set only when
 * its sleep has run out, so a test can tell a cancelled side from a finished one.
 */
#include <gtest/gtest.h>

#include "base/async/both.hpp"
#include "base/async/timeout.hpp"
#include "base/tests/support/run_async.hpp"

namespace qn::async {
namespace {

using namespace std::chrono_literals;
using qn::test::run_async;

// Sets `ended` when its frame goes, whether it finished or was cancelled.
struct EndMark {
  bool& ended;
  ~EndMark() { ended = true; }
};

asio::awaitable<Result<void>> after(SteadyClock::duration delay, Result<void> result, bool& ended,
                                    bool& finished) {
  // Built before the sleep, so it fires on cancellation as well. A coroutine dropped before its
  // first step would never build it, so `ended` also shows that the side had started.
  EndMark mark{ended};
  co_await sleep_for(delay);
  finished = true;
  co_return result;
}

TEST(BothUntilFailure, SucceedsOnceBothHaveSucceeded) {
  run_async([]() -> asio::awaitable<void> {
    bool a_ended = false, a_finished = false, b_ended = false, b_finished = false;
    auto result = co_await both_until_failure(after(1ms, {}, a_ended, a_finished),
                                              after(30ms, {}, b_ended, b_finished));
    EXPECT_TRUE(result);
    EXPECT_TRUE(a_finished);
    EXPECT_TRUE(b_finished) << "the earlier success waits for the later one";
  }());
}

TEST(BothUntilFailure, FirstErrorEndsThePairAndDropsTheOtherSide) {
  struct Case {
    const char* name;
    SteadyClock::duration failing_after;
    bool failing_first;  // the failing operation is the first argument
  };
  // The first two cases fail without a real wait, from either argument position; the third fails
  // when the other side is already asleep.
  const Case cases[] = {
      {"first fails at once", 0ms, true},
      {"second fails at once", 0ms, false},
      {"second fails after the first waited", 20ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_async([&c]() -> asio::awaitable<void> {
      bool bad_ended = false, bad_finished = false, slow_ended = false, slow_finished = false;
      auto bad = after(c.failing_after, io_other("boom"), bad_ended, bad_finished);
      // An hour is far beyond the test's run, so this side can only end by being cancelled.
      auto slow = after(1h, {}, slow_ended, slow_finished);
      Result<void> result;
      if (c.failing_first) {
        result = co_await both_until_failure(std::move(bad), std::move(slow));
      } else {
        result = co_await both_until_failure(std::move(slow), std::move(bad));
      }
      QN_CO_ASSERT(!result);
      EXPECT_EQ(fmt::format("{}", result.error()), "boom");
      EXPECT_TRUE(slow_ended) << "the other side is gone by the time the pair returns";
      EXPECT_FALSE(slow_finished);
    }());
  }
}

TEST(BothUntilFailure, ErrorAfterTheOtherSucceededIsTheResult) {
  run_async([]() -> asio::awaitable<void> {
    bool a_ended = false, a_finished = false, b_ended = false, b_finished = false;
    // The first side succeeds at once, which must not settle the pair while the second can still
    // fail.
    auto result = co_await both_until_failure(after(0ms, {}, a_ended, a_finished),
                                              after(20ms, io_other("late"), b_ended, b_finished));
    QN_CO_ASSERT(!result);
    EXPECT_EQ(fmt::format("{}", result.error()), "late");
    EXPECT_TRUE(a_finished);
  }());
}

// The flags belong to the caller, so they can be read after this frame has been cancelled.
asio::awaitable<void> both_forever(bool& a_ended, bool& b_ended) {
  bool a_finished = false, b_finished = false;
  (void)co_await both_until_failure(after(1h, {}, a_ended, a_finished),
                                    after(1h, {}, b_ended, b_finished));
}

TEST(BothUntilFailure, CancellingThePairCancelsBothSides) {
  run_async([]() -> asio::awaitable<void> {
    bool a_ended = false, b_ended = false;
    // False means the 10 ms ran out first; both one-hour sleeps must be gone by then.
    const bool finished = co_await with_timeout(both_forever(a_ended, b_ended), 10ms);
    EXPECT_FALSE(finished);
    EXPECT_TRUE(a_ended);
    EXPECT_TRUE(b_ended);
  }());
}

}  // namespace
}  // namespace qn::async
