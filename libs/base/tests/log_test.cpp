/*
 * Tests the text form of log lines and the level filter. Format tests pass a fixed time straight
 * to format_line; filter tests log through the macros and look the lines up in a Capture.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include "base/log_capture.hpp"

namespace qn::log {
namespace {

TEST(Log, LineFormat) {
  using namespace std::chrono;
  // 2026-12-15 20:14:49.007 UTC
  const sys_time<milliseconds> t{milliseconds{1797365689007}};
  // The level is padded to five characters, so the targets line up.
  EXPECT_EQ(format_line({t, Level::Info, "qn_engine::stack", "started"}),
            "20:14:49.007Z INFO  qn_engine::stack: started");
  EXPECT_EQ(format_line({t, Level::Debug, "lwip", "x"}), "20:14:49.007Z DEBUG lwip: x");
  EXPECT_EQ(format_line({t, Level::Warn, "a", "b"}), "20:14:49.007Z WARN  a: b");
  EXPECT_EQ(format_line({t, Level::Error, "a", "b"}), "20:14:49.007Z ERROR a: b");
  // A clock before 1970 reads as 1970.
  const sys_time<milliseconds> before{milliseconds{-1500}};
  // Without the clamp, -1500 ms would wrap to 23:59:58.500 of the day before.
  EXPECT_EQ(format_line({before, Level::Info, "a", "b"}), "00:00:00.000Z INFO  a: b");
}

TEST(Log, LevelFiltersDebug) {
  Capture capture(Level::Info);
  QN_INFO("qn_engine::router", "router ready: {} rules", 3);
  QN_DEBUG("qn_engine::router", "hidden");
  EXPECT_TRUE(capture.contains("qn_engine::router", "router ready: 3 rules"));
  EXPECT_FALSE(capture.contains("qn_engine::router", "hidden"));
  // The exact count shows that the debug line was dropped, not kept under another target.
  ASSERT_EQ(capture.lines().size(), 1u);
}

TEST(Log, DebugLinesKeptWhenRaised) {
  Capture capture(Level::Debug);
  QN_DEBUG("lwip", "tick {}", 1);
  EXPECT_TRUE(capture.contains("lwip", "tick 1"));
}

}  // namespace
}  // namespace qn::log
