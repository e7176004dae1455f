/*
 * Checks the routing and app update records against JSON texts, first as bare records and then
 * inside an envelope. Each table row made by reads or fails carries its own typed check, so rows
 * for different record types share one array, which testing::run goes through. Failures are
 * compared by full text, including the column, so these rows also pin down where the reader stops.
 */
#include <gtest/gtest.h>

#include "api/records/envelopes.hpp"
#include "api/records/routing.hpp"
#include "api/tests/support/record_cases.hpp"

namespace qn::api {
namespace {

using testing::fails;
using testing::reads;

TEST(RoutingRecords, ReadByTheirTables) {
  // The object form, the array form and the object with an unknown key must all give this same
  // record.
  const RoutingRule private_range{.type = "ip_cidr", .value = "10.0.0.0/8"};
  // A rule needs both fields and a list needs its slug; the other fields fall back to defaults
  // when left out. Null is a separate matter: version_code takes it, while rules, lists and
  // is_mandatory reject it. A missing field is reported at the brace that closes its object: in
  // {"type":"domain_suffix"} that is column 24. A wrong type is reported at the last character of
  // the value, so the null in {"slug":"ru","rules":null} gives column 25. A surplus array element
  // is reported where it begins, here column 34.
  const testing::Case cases[] = {
      reads("rule", R"({"type":"ip_cidr","value":"10.0.0.0/8"})", private_range),
      reads("rule array", R"(["ip_cidr","10.0.0.0/8"])", private_range),
      reads("rule with a comment", R"({"type":"ip_cidr","comment":"lan","value":"10.0.0.0/8"})",
            private_range),
      reads("unknown rule type", R"(["geosite","ru"])",
            RoutingRule{.type = "geosite", .value = "ru"}),
      fails<RoutingRule>("rule without value", R"({"type":"domain_suffix"})",
                         "missing field `value` at line 1 column 24"),
      fails<RoutingRule>("keys are case-sensitive", R"({"Type":"ip_cidr","value":"10.0.0.0/8"})",
                         "missing field `type` at line 1 column 39"),
      fails<RoutingRule>(
          "rule array of one", R"(["ip_cidr"])",
          "invalid length 1, expected struct RoutingRule with 2 elements at line 1 column 11"),

      reads("list with only a slug", R"({"slug":"ru"})", RoutingRuleSet{.slug = "ru"}),
      reads("list array with only a slug", R"(["ru"])", RoutingRuleSet{.slug = "ru"}),
      reads("whole list", R"(["ru",[["domain_suffix","ya.ru"]],"2025-01-01"])",
            RoutingRuleSet{
                .slug = "ru", .rules = {{"domain_suffix", "ya.ru"}}, .updated_at = "2025-01-01"}),
      fails<RoutingRuleSet>(
          "empty list array", "[]",
          "invalid length 0, expected struct RoutingRuleSet with 3 elements at line 1 column 2"),
      fails<RoutingRuleSet>("null rules", R"({"slug":"ru","rules":null})",
                            "invalid type: null, expected a sequence at line 1 column 25"),

      reads("no lists", "{}", RoutingRulesResponse{}),
      reads("list without rules", R"({"lists":[{"slug":"x"}]})",
            RoutingRulesResponse{.lists = {{.slug = "x"}}}),
      fails<RoutingRulesResponse>("list without slug", R"({"lists":[{"rules":[]}]})",
                                  "missing field `slug` at line 1 column 22"),
      fails<RoutingRulesResponse>("null lists", R"({"lists":null})",
                                  "invalid type: null, expected a sequence at line 1 column 13"),
      fails<RoutingRulesResponse>("bad rule fails every list",
                                  R"({"lists":[{"slug":"ru","rules":[{"type":"ip_cidr"}]}]})",
                                  "missing field `value` at line 1 column 50"),

      reads("no update", "{}", AppUpdate{}),
      reads("update with null code", R"({"update_available":true,"version_code":null})",
            AppUpdate{.update_available = true}),
      reads("every update field", R"([true,12,"1.2.0","Fixes","https://u/1.2.0",true])",
            AppUpdate{.update_available = true,
                      .version_code = 12,
                      .version_name = "1.2.0",
                      .release_notes = "Fixes",
                      .update_url = "https://u/1.2.0",
                      .is_mandatory = true}),
      fails<AppUpdate>("seventh update element", R"([false,null,null,null,null,false,1])",
                       "trailing characters at line 1 column 34"),
      fails<AppUpdate>("null is_mandatory", R"({"is_mandatory":null})",
                       "invalid type: null, expected a boolean at line 1 column 20"),
      fails<AppUpdate>("version code as a string", R"({"version_code":"12"})",
                       "invalid type: string \"12\", expected i64 at line 1 column 20"),
  };
  // An ASSERT inside a row leaves just that row's check, so the rows after it still run.
  testing::run(cases);
}

TEST(RoutingRecords, WholeRepliesThroughTheirEnvelopes) {
  // The two literals join into one JSON text. Its null updated_at must read like a missing one,
  // which is why the expected list below does not set it.
  auto rules = Envelope<RoutingRulesResponse>::deserialize(
      R"({"ok":true,"data":{"lists":[{"slug":"RU","rules":[{"type":"domain_suffix","value":"ya.ru"},)"
      R"({"type":"ip_cidr","value":"5.255.255.0/24"}],"updated_at":null}]},"error":null})");
  // The streamed part is evaluated only when the assertion fails, so error() is not called after a
  // good read.
  ASSERT_TRUE(rules) << fmt::format("{}", rules.error());
  EXPECT_EQ(
      *rules,
      (Envelope<RoutingRulesResponse>{
          .ok = true,
          .data = RoutingRulesResponse{
              .lists = {{.slug = "RU",
                         .rules = {{"domain_suffix", "ya.ru"}, {"ip_cidr", "5.255.255.0/24"}}}}}}));

  auto update = Envelope<AppUpdate>::deserialize(R"({"ok":true,"data":{}})");
  ASSERT_TRUE(update) << fmt::format("{}", update.error());
  // An empty object is still data: the optional must hold a default AppUpdate, and an empty
  // optional would not compare equal to it.
  EXPECT_EQ(update->data, AppUpdate{});

  // Data is read in full even when ok is false, so one bad field fails the whole envelope. The
  // column counts from the start of the envelope, not of the data: the null ends at 43.
  auto bad = Envelope<AppUpdate>::deserialize(R"({"ok":false,"data":{"update_available":null}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(fmt::format("{}", bad.error()),
            "invalid type: null, expected a boolean at line 1 column 43");
}

}  // namespace
}  // namespace qn::api
