/*
 * Checks start_worker_threads when a thread is refused and when all three start.
 */
#include "base/worker_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <system_error>

#include "tests/fixtures/worker_threads.hpp"

namespace qn {
namespace {

TEST(WorkerThreads, ARefusedThreadStopsAndJoinsTheOthers) {
  std::atomic<bool> stopped{false};
  std::atomic<int> running{0};
  const auto body = [&] {
    ++running;
    while (!stopped.load()) {
      std::this_thread::yield();
    }
    --running;
  };
  // The stop callback has to run before the join, since the body spins until `stopped` is set.
  auto workers = start_worker_threads(
      3, body, [&] { stopped = true; }, test::refusing_after(2));
  ASSERT_FALSE(workers.has_value());
  EXPECT_EQ(workers.error().full(),
            "start worker threads: Resource temporarily unavailable (os error 11)");
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(running.load(), 0) << "a started thread was not joined";

  // Left true, the flag would end the new threads at once.
  stopped = false;
  workers = start_worker_threads(3, body, [&] { stopped = true; });
  ASSERT_TRUE(workers.has_value());
  EXPECT_EQ(workers->size(), 3u);
  // After a full start the caller stops the threads; joining first would hang.
  stopped = true;
  for (auto& worker : *workers) {
    worker.join();
  }
}

}  // namespace
}  // namespace qn
