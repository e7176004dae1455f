/*
 * Pins down what the channels promise: order, capacity, and how each end learns that the other has
 * gone. A test makes a sender and receiver pair, moves values through it and then drops one end by
 * moving it into a local named `gone`, whose scope ends at once. Receivers drain what was queued
 * before they see the close, while senders are refused as soon as the receiver is gone. Two tests
 * feed a queue from a plain thread, to show that a wake from outside the coroutines arrives.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/async/broadcast.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/queue.hpp"
#include "base/tests/support/run_async.hpp"

namespace qn::async {
namespace {

using qn::test::run_async;

TEST(UnboundedQueue, KeepsOrderAcrossSendersAndClosesWithTheLast) {
  run_async([]() -> asio::awaitable<void> {
    auto [tx, rx] = UnboundedQueue<int>::channel();
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
    {
      auto tx2 = tx;
      for (int i = 0; i < 6; ++i) {
        // Even numbers go through `tx` and odd ones through its copy, so the order checked below
        // spans both senders.
        EXPECT_TRUE((i % 2 == 0 ? tx : tx2).send(i));
      }
      // Both senders end with this block: `gone` takes the original and `tx2` is the copy. Had one
      // survived, the recv() after the last item would wait for ever.
      auto gone = std::move(tx);
    }
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(co_await rx.recv(), std::optional<int>(i));
    }
    EXPECT_EQ(co_await rx.recv(), std::nullopt);
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
  }());
}

TEST(UnboundedQueue, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = UnboundedQueue<std::string>::channel();
  EXPECT_TRUE(tx.send("kept"));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send("dropped"));
}

TEST(UnboundedQueue, PlainThreadWakesAWaitingReceiver) {
  run_async(
      []() -> asio::awaitable<void> {
        auto [tx, rx] = UnboundedQueue<int>::channel();
        // The thread owns the only sender, so its end closes the queue and lets the loop below
        // finish.
        std::thread feeder([tx = std::move(tx)] {
          for (int i = 0; i < 1000; ++i) {
            tx.send(i);
          }
        });
        int expected = 0;
        while (auto v = co_await rx.recv()) {
          // Counting up checks order, loss and duplicates at once.
          EXPECT_EQ(*v, expected++);
        }
        EXPECT_EQ(expected, 1000);
        feeder.join();
      }(),
      2);
}

TEST(BoundedQueue, RefusesBeyondCapacityWithoutWaitingAndKeepsOrder) {
  run_async([]() -> asio::awaitable<void> {
    auto [tx, rx] = BoundedQueue<int>::channel(3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(tx.try_send(i));
    }
    // The refused 3 is not queued, which is why the sequence read below is 1, 2, 4.
    EXPECT_EQ(tx.try_send(3).error(), TrySendError::Full);
    EXPECT_EQ(co_await rx.recv(), std::optional<int>(0));
    // Taking one makes room for one.
    EXPECT_TRUE(tx.try_send(4));
    EXPECT_EQ(tx.try_send(5).error(), TrySendError::Full);
    for (int expected : {1, 2, 4}) {
      EXPECT_EQ(co_await rx.recv(), std::optional<int>(expected));
    }
    { auto gone = std::move(tx); }
    EXPECT_EQ(co_await rx.recv(), std::nullopt);
  }());
}

TEST(BoundedQueue, SendIsRefusedAsClosedOnceTheReceiverIsGone) {
  // 16 slots leave plenty of room, so the refusal can only come from the missing receiver.
  auto [tx, rx] = BoundedQueue<std::string>::channel(16);
  EXPECT_TRUE(tx.try_send("kept"));
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.try_send("dropped").error(), TrySendError::Closed);
}

TEST(BoundedQueue, PlainThreadWakesAWaitingReceiver) {
  run_async(
      []() -> asio::awaitable<void> {
        auto [tx, rx] = BoundedQueue<int>::channel(4);
        std::thread feeder([tx = std::move(tx)] {
          // `i` moves on only when the value was accepted; a refused one is tried again after a
          // yield, so none is skipped.
          for (int i = 0; i < 1000;) {
            if (tx.try_send(i)) {
              ++i;
            } else {
              std::this_thread::yield();
            }
          }
        });
        int expected = 0;
        while (auto v = co_await rx.recv()) {
          EXPECT_EQ(*v, expected++);
        }
        EXPECT_EQ(expected, 1000);
        feeder.join();
      }(),
      2);
}

TEST(Broadcast, EveryReceiverGetsEveryValueInOrder) {
  run_async([]() -> asio::awaitable<void> {
    auto [tx, first] = Broadcast<int>::channel(8);
    // send() returns the number of receivers it reached: 1 here, and 2 once `second` has
    // subscribed.
    EXPECT_EQ(tx.send(1), 1u);
    auto second = tx.subscribe();  // sees only what comes after it
    EXPECT_EQ(tx.send(2), 2u);
    EXPECT_EQ(*co_await first.recv(), 1);
    EXPECT_EQ(*co_await first.recv(), 2);
    EXPECT_EQ(*co_await second.recv(), 2);
    EXPECT_EQ(second.try_recv().error().kind, BroadcastError::Kind::Empty);
    { auto gone = std::move(tx); }
    EXPECT_EQ((co_await first.recv()).error().kind, BroadcastError::Kind::Closed);
  }());
}

TEST(Broadcast, SlowReceiverLearnsHowManyItLost) {
  run_async([]() -> asio::awaitable<void> {
    auto [tx, slow] = Broadcast<int>::channel(2);
    auto fast = tx.subscribe();
    for (int i = 1; i <= 5; ++i) {
      tx.send(i);
      // Reading after each send keeps `fast` within the 2 slots, so it never lags.
      EXPECT_EQ(*co_await fast.recv(), i);
    }
    auto lagged = co_await slow.recv();
    // error() may be read only when there is no value. gtest's own ASSERT macros use a plain
    // return, which a coroutine may not contain.
    QN_CO_ASSERT(!lagged);
    EXPECT_EQ(lagged.error().kind, BroadcastError::Kind::Lagged);
    // Five values went through 2 slots: 4 and 5 are kept, 1 to 3 are lost. The loss is reported
    // once, then reading resumes at 4.
    EXPECT_EQ(lagged.error().skipped, 3u);
    EXPECT_EQ(*co_await slow.recv(), 4);
    EXPECT_EQ(*co_await slow.recv(), 5);
    { auto gone = std::move(tx); }
    EXPECT_EQ((co_await slow.recv()).error().kind, BroadcastError::Kind::Closed);
  }());
}

TEST(Oneshot, DeliversOnceOrReportsTheSenderGone) {
  run_async([]() -> asio::awaitable<void> {
    auto [tx, rx] = Oneshot<std::string>::channel();
    EXPECT_TRUE(std::move(tx).send("value"));
    EXPECT_EQ(co_await rx.recv(), std::optional<std::string>("value"));
    // The value was taken by the first recv(), so a second one gets nullopt and does not wait.
    EXPECT_EQ(co_await rx.recv(), std::nullopt);

    auto [tx2, rx2] = Oneshot<std::string>::channel();
    { auto gone = std::move(tx2); }
    EXPECT_EQ(co_await rx2.recv(), std::nullopt);

    auto [tx3, rx3] = Oneshot<std::string>::channel();
    { auto gone = std::move(rx3); }
    EXPECT_FALSE(std::move(tx3).send("nobody"));
  }());
}

}  // namespace
}  // namespace qn::async
