/*
 * Checks the conversion of clock times to Unix seconds, and the fixed and system sources of random
 * bytes. Fixed clocks and patterns make the results exact; the system source can only be checked
 * for not being all zero or repeating.
 */
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/random.hpp"

namespace qn {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(Clock, UnixSecondsWholeAndCutTo32Bits) {
  struct Case {
    const char* name;
    system_clock::time_point at;
    std::uint64_t want;
    std::uint32_t want_u32;
  };
  // Times before the epoch give 0 and do not wrap. The 32-bit form keeps the low half: 0x100000007
  // becomes 7.
  const Case cases[] = {
      {"epoch", system_clock::time_point{}, 0, 0},
      {"before 1970", system_clock::time_point{} - seconds(5), 0, 0},
      {"fraction dropped", system_clock::time_point{} + std::chrono::milliseconds(1999), 1, 1},
      {"2024", system_clock::time_point{} + seconds(1'700'000'000), 1'700'000'000, 1'700'000'000},
      {"past 2106", system_clock::time_point{} + seconds(0x1'0000'0007LL), 0x1'0000'0007ULL, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unix_seconds(FixedClock(c.at).now()), c.want);
    EXPECT_EQ(unix_seconds_u32(FixedClock(c.at).now()), c.want_u32);
  }
}

TEST(Random, FixedSourceRepeatsItsPattern) {
  FixedRandom r(Bytes{1, 2, 3});
  EXPECT_EQ(r.array<4>(), (std::array<std::uint8_t, 4>{1, 2, 3, 1}));
  // Goes on where the last call stopped: after 1, 2, 3, 1 comes 2.
  EXPECT_EQ(r.array<3>(), (std::array<std::uint8_t, 3>{2, 3, 1}));
}

TEST(Random, OsSourceFillsEveryByte) {
  // 64 zero bytes in a row from a working CSPRNG has probability 2^-512.
  OsRandom r;
  const auto a = r.array<64>();
  const auto b = r.array<64>();
  EXPECT_NE(a, (std::array<std::uint8_t, 64>{}));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qn
