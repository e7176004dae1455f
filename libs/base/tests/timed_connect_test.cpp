/*
 * Checks that ping_millis cuts an elapsed time to whole milliseconds, raises zero and negative
 * times to 1 and wraps in 32 bits.
 */
#include "base/timed_connect.hpp"

#include <gtest/gtest.h>

namespace qn {
namespace {

using namespace std::chrono_literals;

TEST(PingMillis, WholeMillisecondsAtLeastOne) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds elapsed;
    std::uint32_t want;
  };
  // 2 s + 3 ms + 900 us is 2003.9 ms and gives 2003, cut and not rounded.
  const Case cases[] = {
      {"zero", 0ns, 1},
      {"clock behind", -5ms, 1},
      {"under a millisecond", 400us, 1},
      {"fraction cut", 1999us, 1},
      {"seconds and milliseconds", 2s + 3ms + 900us, 2003},
      {"wraps in 32 bits", std::chrono::seconds(4'294'968) + 5ms, 709},  // 4294968005 mod 2^32
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ping_millis(c.elapsed), c.want);
  }
}

}  // namespace
}  // namespace qn
