/*
 * Runs three functions for custom rules over tables of input text: is_valid_domain, is_valid_cidr
 * and normalize_cidr. Each test puts the row's text in a SCOPED_TRACE and compares with EXPECT_EQ,
 * so one run reports every wrong row by its input. The validators answer yes or no; normalize_cidr
 * reports no error and returns text even for input that is_valid_cidr refuses.
 */
#include "backend/custom_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qn::backend {
namespace {

TEST(CustomRules, DomainValidation) {
  struct Case {
    // An owning string, since the length rows are built at run time and a view of such a temporary
    // would dangle.
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"example.com", true},
      {"*.example.com", true},
      {"*.com", true},
      {"  Sub.Example.COM \t", true},
      {"пример.рф", true},
      {"a-b.c-d", true},
      {"com", false},
      {"a..com", false},
      {".a.com", false},
      {"a.com.", false},
      {"-a.com", false},
      {"a-.com", false},
      {"a.-com", false},
      {"a b.com", false},
      {"a/b.com", false},
      {"a.com:443", false},
      {"ex*ample.com", false},
      {"*example.com", false},
      {"*.*", false},
      {"*.", false},
      {"*.a.*.com", false},
      {"", false},
      {"   ", false},
      {std::string(249, 'a') + ".com", true},   // 253
      {std::string(250, 'a') + ".com", false},  // 254
      // 253 code points of two bytes each still pass: characters are counted.
      {[] {
         std::string s;
         // This letter takes two bytes in UTF-8, so the row has 249 + 4 = 253 characters but 498 +
         // 4 = 502 bytes; a limit counted in bytes would refuse it.
         for (int i = 0; i < 249; ++i) s += "\u00E4";
         return s + ".com";
       }(),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_valid_domain(c.text), c.valid);
  }
}

TEST(CustomRules, CidrValidation) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // The prefix is optional but strict, 0 to 32 with no sign or leading zero, while an octet may be
  // padded to three digits: 001 passes and 0004 does not.
  const Case cases[] = {
      {"10.0.0.0/8", true},
      {"8.8.8.8", true},
      {" 10.0.0.1/8 ", true},  // a host with a prefix stays as written
      {"0.0.0.0/0", true},
      {"1.2.3.4/32", true},
      {"010.001.002.003", true},  // leading zeros accepted
      {"10.0.0.0/33", false},
      {"10.0.0/8", false},
      {"1.2.3.4.5", false},
      {"256.1.1.1", false},
      {"1.2.3.4/", false},
      {"1.2.3.4/08", false},
      {"1.2.3.4/+8", false},
      {"1.2.3.4/-0", false},
      {"1.2.3.4/8/8", false},
      {"1.2.3.0004", false},
      {"1.2.3.a", false},
      {"1.2..3", false},
      {"::1", false},
      {"example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_valid_cidr(c.text), c.valid);
  }
}

TEST(CustomRules, NormalizedRange) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"10.1.2.3", "10.1.2.3/32"},
      {"10.1.2.0/24", "10.1.2.0/24"},
      {"\u00A0 10.1.2.3 \n", "10.1.2.3/32"},
      {"", ""},
      {"  ", ""},
      // Octets are written without leading zeros; the prefix is never touched.
      {"010.001.002.003", "10.1.2.3/32"},
      {"010.1.2.3", "10.1.2.3/32"},
      {"10.0.0.000/8", "10.0.0.0/8"},
      {"1.2.3.4/08", "1.2.3.4/08"},
      {"001.2.3.4/08", "1.2.3.4/08"},
      // Anything that is not four octets passes as typed.
      {"::1", "::1/32"},
      {"256.1.1.1", "256.1.1.1/32"},
      {"0256.1.1.1", "0256.1.1.1/32"},
      {"host.example", "host.example/32"},
      {"1.2.3/24", "1.2.3/24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_cidr(c.text), c.want);
  }
}

}  // namespace
}  // namespace qn::backend
