/*
 * Fixes how version text is parsed, compared and packed into one integer, and what a helper token
 * looks like.
 */
#include "backend/version.hpp"

#include <gtest/gtest.h>

#include "backend/token_file.hpp"
#include "base/build_info.hpp"

namespace qn::backend {
namespace {

TEST(ParseVersion, Table) {
  struct Case {
    const char* text;
    std::optional<Version> want;
  };
  // Text is cut at the first '-' or '+'. After that the first part must be a number that fits 32
  // bits, while later parts that are missing or unreadable count as 0 and a fourth is ignored.
  const Case cases[] = {
      {"0.4.9", Version{0, 4, 9}},
      {"1.2-rc1", Version{1, 2, 0}},
      {"1.2.3+build.7", Version{1, 2, 3}},
      {"1..3", Version{1, 0, 3}},
      {"2", Version{2, 0, 0}},
      {"1.x.4.9", Version{1, 0, 4}},
      {"+1.2", std::nullopt},  // cut at the '+': nothing is left
      {"x", std::nullopt},
      {"", std::nullopt},
      {"-1.2", std::nullopt},
      {"4294967296.1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_version(c.text), c.want);
  }
}

TEST(VersionOlder, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool older;
  };
  // Parts compare as numbers, so 0.4.10 is newer than 0.4.9. An unreadable left side is older than
  // anything, even another unreadable text.
  const Case cases[] = {
      {"0.4.8", "0.4.9", true},  {"0.4.9", "0.4.9", false},     {"0.4.10", "0.4.9", false},
      {"0.5.0", "0.4.9", false}, {"x", "0.4.9", true},          {"x", "y", true},
      {"0.1", "y", false},       {"0.4.9-rc1", "0.4.9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} < {}", c.a, c.b));
    EXPECT_EQ(version_older(c.a, c.b), c.older);
  }
}

TEST(ParseAppVersion, Table) {
  struct Case {
    const char* text;
    std::uint32_t want;
  };
  // The value is major * 10000 + minor * 100 + patch. No suffix is cut here, so "2-rc1" is
  // unreadable and counts as 0.
  const Case cases[] = {
      {"0.4.9", 409},     {"1.2.3", 10203}, {"2", 20000},       {"1.x.3", 10003},
      {"1.2-rc1", 10000}, {"", 0},          {"1.2.3.4", 10203}, {"0.4.10", 410},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_app_version(c.text), c.want);
  }
  // Has to change whenever the program's own version does.
  EXPECT_EQ(parse_app_version(program_version), 409u);
}

TEST(HelperToken, SixtyFourLowerCaseHexDigitsFromTheSource) {
  // The source repeats its two bytes, hence the repeating digits.
  FixedRandom random(Bytes{0xab, 0x01});
  const auto token = helper_token(random);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.substr(0, 8), "ab01ab01");
  OsRandom os;
  EXPECT_NE(helper_token(os), helper_token(os));
}

}  // namespace
}  // namespace qn::backend
