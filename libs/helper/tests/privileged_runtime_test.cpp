/*
 * Checks that refused worker threads come back as the runtime's error result with the body left
 * unrun, and that the same body runs when no refusal is injected.
 */
#include "helper/privileged_runtime.hpp"

#include <gtest/gtest.h>

#include "tests/fixtures/worker_threads.hpp"

namespace qn::helper {
namespace {

TEST(PrivilegedRuntime, RefusedWorkersAreTheResultAndTheBodyNeverRuns) {
  bool ran = false;
  const auto body = [&ran]() -> asio::awaitable<Result<void>> {
    ran = true;
    co_return Result<void>();
  };
  const auto result = run_on_privileged_runtime(body, qn::test::refusing_after(2));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().full(),
            "start worker threads: Resource temporarily unavailable (os error 11)");
  EXPECT_FALSE(ran);
  // The second run proves that the body does set the flag, so the false seen before it means
  // something.
  EXPECT_TRUE(run_on_privileged_runtime(body).has_value());
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qn::helper
