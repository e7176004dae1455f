/*
 * Compares the text of durations with the expected strings.
 */
#include "base/duration_text.hpp"

#include <gtest/gtest.h>

namespace qn {
namespace {

using namespace std::chrono_literals;

TEST(DurationDebug, LargestUnitWithDecimalRest) {
  // Zeros inside the fraction stay and those at its end go: 1 s + 5 ms gives 1.005s, 1500 ms gives
  // 1.5s. Minutes are not used.
  const struct {
    std::chrono::nanoseconds duration;
    const char* text;
  } cases[] = {
      {16s, "16s"},      {300ms, "300ms"},           {1500ms, "1.5s"}, {1s + 5ms, "1.005s"},
      {2500us, "2.5ms"}, {7us, "7\u00b5s"},          {999ns, "999ns"}, {0ns, "0ns"},
      {60s, "60s"},      {1s + 1ns, "1.000000001s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(duration_debug(c.duration), c.text) << c.duration.count();
  }
}

}  // namespace
}  // namespace qn
