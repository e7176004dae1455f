/*
 * Checks which country codes are turned into a connect cache file name and which are refused, such
 * as those with separators, dots or non-ASCII bytes.
 */
#include "backend/connect_cache.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qn::backend {
namespace {

TEST(ConnectCacheName, FormsANameOnlyForAShortPlainCode) {
  struct Case {
    std::string_view country;
    std::optional<std::string> want;
  };
  // Eight characters pass and nine do not. The explicit length 3 keeps the embedded zero byte in
  // the view.
  const std::vector<Case> cases = {
      {"DE", "connect-DE.json"},   {"a_b-9XyZ", "connect-a_b-9XyZ.json"},
      {"../x", std::nullopt},      {"", std::nullopt},
      {"ABCDEFGHI", std::nullopt}, {"D/E", std::nullopt},
      {"DE.json", std::nullopt},   {std::string_view("D\0E", 3), std::nullopt},
      {"D\xc3\x89", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.country)));
    EXPECT_EQ(connect_cache_name(c.country), c.want);
  }
}

}  // namespace
}  // namespace qn::backend
