// The runtime the modes block on, when the system refuses its worker threads.

#include "entry/runtime.hpp"

#include <gtest/gtest.h>

#include "tests/fixtures/worker_threads.hpp"

namespace quorvanet {
namespace {

asio::awaitable<qn::Result<void>> note_run(bool& ran) {
  ran = true;
  co_return qn::Result<void>();
}

TEST(Runtime, RefusedWorkersFailTheTaskNotTheProcess) {
  bool ran = false;
  {
    entry::Runtime runtime(3, qn::test::refusing_after(1));
    const auto result = runtime.block_on(note_run(ran));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().full(),
              "start worker threads: Resource temporarily unavailable (os error 11)");
  }
  EXPECT_FALSE(ran);
  entry::Runtime runtime(2);
  EXPECT_TRUE(runtime.block_on(note_run(ran)).has_value());
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace quorvanet
