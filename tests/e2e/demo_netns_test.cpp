// scripts/demo, the README's main command, run on the tree under test so that it
// cannot rot: the self-test through a test node, a page fetched over the tunnel.

#include <gtest/gtest.h>

#include <chrono>

#include "tests/fixtures/netns.hpp"
#include "tests/fixtures/process.hpp"

namespace {

using namespace std::chrono_literals;

TEST(DemoE2e, FetchesThePageThroughTheTunnel) {
  if (auto reason = qn::test::Netns::skip_reason()) {
    GTEST_SKIP() << *reason;
  }
  auto demo = qn::test::Process::spawn(
      {"env", std::string("QN_DEMO_BUILD=") + QN_BUILD_DIR, QN_DEMO_SCRIPT});
  ASSERT_TRUE(demo);
  const auto status = demo->wait(240s);
  const std::string out = demo->output();
  ASSERT_EQ(status, 0) << out;
  for (const char* line : {"PREPARED\n", "CONNECTED\n", "page: hello through the tunnel",
                           "\nSTATS ", "STOPPED\n", "demo passed\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

}  // namespace
