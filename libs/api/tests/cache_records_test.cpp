/*
 * Checks the reading of routing list, ad-block and usage records, as keyed objects and as
 * positional arrays. Each table entry holds a JSON text with either the record expected from it or
 * the exact error message, and testing::run goes through the table. The records differ in
 * strictness: a routing list must have its fetched_at and rules, the ad-block meta must have
 * fetched_at, and a usage record reads even from an empty object.
 */
#include <gtest/gtest.h>

#include "api/records/client_cache.hpp"
#include "api/tests/support/record_cases.hpp"

namespace qn::api {
namespace {

using testing::fails;
using testing::reads;

// The array form of AdblockMeta is stricter than its object form. An object may leave etag out,
// but [] already fails at etag with length 0, and [null] gets past etag and fails with length 1
// for want of fetched_at.
TEST(CacheRecords, ReadByTheirTables) {
  // The counter cases sit at the edges of the number parser. 18446744073709551615 is 2^64 - 1 and
  // reads; one more fits no integer, turns into a floating point number and is refused by type. -0
  // goes the same way, as an integer has no negative zero. 9223372036854775808 is 2^63, still an
  // integer, so day refuses it by value. A ninth usage element is not skipped: it counts as
  // trailing characters at its own column, 18.
  const testing::Case cases[] = {
      reads(
          "routing list",
          R"({"slug":"ru","fetched_at":1700000000,"rules":[{"type":"ip_cidr","value":"5.0.0.0/8"}]})",
          RoutingListCache{
              .slug = "ru", .fetched_at = 1700000000, .rules = {{"ip_cidr", "5.0.0.0/8"}}}),
      reads("routing list array", R"(["ru",0,[]])", RoutingListCache{.slug = "ru"}),
      fails<RoutingListCache>("routing list without fetched_at", R"({"slug":"x","rules":[]})",
                              "missing field `fetched_at` at line 1 column 23"),
      fails<RoutingListCache>("routing list without rules", R"({"slug":"x","fetched_at":1})",
                              "missing field `rules` at line 1 column 27"),
      fails<RoutingListCache>("negative fetched_at", R"({"slug":"x","fetched_at":-1,"rules":[]})",
                              "invalid value: integer `-1`, expected u64 at line 1 column 27"),
      fails<RoutingListCache>("rule without value fails the file",
                              R"({"slug":"x","fetched_at":1,"rules":[{"type":"a"}]})",
                              "missing field `value` at line 1 column 48"),
      fails<RoutingListCache>(
          "routing list array without rules", R"(["ru",0])",
          "invalid length 2, expected struct RoutingListCache with 3 elements at line 1 column 8"),
      fails<RoutingListCache>("text after the record", R"(["ru",0,[]] x)",
                              "trailing characters at line 1 column 13"),

      reads("ad-block meta without etag", R"({"fetched_at":5})", AdblockMeta{.fetched_at = 5}),
      reads("ad-block meta array with null etag", "[null, 5]", AdblockMeta{.fetched_at = 5}),
      reads("ad-block meta", R"({"etag":"abc","fetched_at":5})",
            AdblockMeta{.etag = "abc", .fetched_at = 5}),
      fails<AdblockMeta>("ad-block meta without fetched_at", R"({"etag":"abc"})",
                         "missing field `fetched_at` at line 1 column 14"),
      fails<AdblockMeta>(
          "etag is required in the array form", "[null]",
          "invalid length 1, expected struct AdblockMeta with 2 elements at line 1 column 6"),
      fails<AdblockMeta>(
          "empty ad-block array", "[]",
          "invalid length 0, expected struct AdblockMeta with 2 elements at line 1 column 2"),

      reads("empty usage", "{}", Usage{}),
      reads("negative day", R"({"day":-3})", Usage{.day = -3}),
      reads("usage keys in another order", R"({"month":24301,"total_up":6,"today_down":1})",
            Usage{.today_down = 1, .total_up = 6, .month = 24301}),
      reads("short usage array", "[1,2,3]", Usage{.today_down = 1, .today_up = 2, .month_down = 3}),
      reads("largest counter", R"({"total_down":18446744073709551615})",
            Usage{.total_down = 18446744073709551615u}),
      fails<Usage>("counter above u64", R"({"total_down":18446744073709551616})",
                   "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 "
                   "column 34"),
      fails<Usage>("fractional counter", R"({"today_up":1.5})",
                   "invalid type: floating point `1.5`, expected u64 at line 1 column 15"),
      fails<Usage>("minus zero counter", R"({"today_up":-0})",
                   "invalid type: floating point `-0.0`, expected u64 at line 1 column 14"),
      fails<Usage>("null counter", R"({"month_up":null})",
                   "invalid type: null, expected u64 at line 1 column 16"),
      fails<Usage>("ninth usage element", "[0,0,0,0,0,0,0,0,0]",
                   "trailing characters at line 1 column 18"),
      fails<Usage>(
          "day out of i64", R"({"day":9223372036854775808})",
          "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"),
      fails<Usage>("null as usage", "null",
                   "invalid type: null, expected struct Usage at line 1 column 4"),
  };
  testing::run(cases);
}

}  // namespace
}  // namespace qn::api
