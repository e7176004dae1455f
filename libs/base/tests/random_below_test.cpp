#include "base/random_below.hpp"

#include <gtest/gtest.h>

namespace qn {
namespace {

TEST(RandomBelow, RejectsTheBiasedTail) {
  struct Case {
    const char* name;
    Bytes pattern;
    std::uint32_t bound;
    std::uint32_t want;
  };
  // 2^32 mod 500 = 296, so values from 2^32 - 296 = 0xFFFFFED8 on are redrawn.
  const Case cases[] = {
      {"zero", {0, 0, 0, 0}, 500, 0},
      {"big-endian draw", {0, 0, 0x01, 0xF3}, 500, 499},
      {"wraps by the bound", {0, 0, 0x01, 0xF4}, 500, 0},
      {"last accepted value", {0xFF, 0xFF, 0xFE, 0xD7, 0, 0, 0, 9}, 500, 499},
      {"first rejected value redrawn", {0xFF, 0xFF, 0xFE, 0xD8, 0, 0, 0, 9}, 500, 9},
      {"all ones redrawn", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 7}, 500, 7},
      {"power of two takes every value", {0xFF, 0xFF, 0xFF, 0xFF}, 256, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixedRandom r(c.pattern);
    EXPECT_EQ(random_below(r, c.bound), c.want);
  }
}

TEST(RandomBelow, TrivialBoundsDrawNothing) {
  FixedRandom r(Bytes{1, 2, 3, 4, 5});
  EXPECT_EQ(random_below(r, 0), 0u);
  EXPECT_EQ(random_below(r, 1), 0u);
  // The source is untouched: the next draw starts at its first byte.
  EXPECT_EQ(r.array<1>()[0], 1);
}

}  // namespace
}  // namespace qn
