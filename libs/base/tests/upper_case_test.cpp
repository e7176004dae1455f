#include "base/upper_case.hpp"

#include <gtest/gtest.h>

namespace qn {
namespace {

TEST(UpperCase, IsUnicode) {
  EXPECT_EQ(to_upper("ru"), "RU");
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(to_upper("\uFB00"), "FF");  // the "ff" ligature
  EXPECT_EQ(to_upper("éa"), "ÉA");
}

}  // namespace
}  // namespace qn
