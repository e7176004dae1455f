/*
 * Checks how billing JSON is read into plans, payment methods, offers, checkouts and redeem
 * replies, both as keyed objects and as positional arrays. A table pairs each text with either the
 * record it must give or the exact error message, and testing::run goes through it once it is
 * complete. A second test passes whole replies through Envelope, which finds the payload under
 * "data" and decodes it with the same record types. The messages carry a column, so changing an
 * input text usually means counting its column again.
 */
#include <gtest/gtest.h>

#include "api/records/billing.hpp"
#include "api/records/envelopes.hpp"
#include "api/tests/support/record_cases.hpp"

namespace qn::api {
namespace {

using testing::fails;
using testing::reads;

// A wrong value is reported at its last character: in the null currency case 30 characters come
// before null, so the error is at column 34. A missing field is reported at the closing brace of
// the object that lacks it, and the first one in field order is named, which is why
// {"name":"Month"} complains of id and not of slug. For the payment method without an id that is
// the inner brace at column 54, not the end of the plan. A repeated key is reported at the closing
// quote of the second key, column 25.
TEST(BillingRecords, ReadByTheirTables) {
  // Sets just the two required fields. The case with null devices, price_per_month and save_pct
  // expects this same record, so null there has to mean the same as an absent key. currency, price
  // and features may be absent too, but null is an error for them.
  const Plan month{.id = 1, .slug = "month"};
  // In the array form the position picks the field, in the order shown by the case that fills all
  // 11. Elements can be left off the end once slug, the third, is present: [1,"Month"] fails with
  // length 2, while [1,"Month","month",4.5] reads and leaves currency at its default. Reordering
  // the fields would therefore change what an array means. duration_days is an unsigned 32-bit
  // number: 4294967295 is 2^32 - 1 and reads, one more is an invalid value, and 30.0 is an invalid
  // type even though it is whole.
  const testing::Case cases[] = {
      reads("plan with id and slug", R"({"id":1,"slug":"month"})", month),
      fails<Plan>("null currency", R"({"id":1,"slug":"m","currency":null})",
                  "invalid type: null, expected a string at line 1 column 34"),
      reads("empty currency", R"({"id":1,"slug":"month","currency":""})",
            Plan{.id = 1, .slug = "month", .currency = ""}),
      reads("integer price", R"({"id":1,"slug":"month","price":450})",
            Plan{.id = 1, .slug = "month", .price = 450}),
      reads("price with exponent", R"({"id":1,"slug":"month","price":1e3})",
            Plan{.id = 1, .slug = "month", .price = 1000}),
      fails<Plan>("price as a string", R"({"id":1,"slug":"m","price":"450"})",
                  "invalid type: string \"450\", expected f64 at line 1 column 32"),
      fails<Plan>("null price", R"({"id":1,"slug":"m","price":null})",
                  "invalid type: null, expected f64 at line 1 column 31"),
      fails<Plan>("neither id nor slug", R"({"name":"Month"})",
                  "missing field `id` at line 1 column 16"),
      fails<Plan>("no slug", R"({"id":1})", "missing field `slug` at line 1 column 8"),
      reads("nulls for the optional values",
            R"({"id":1,"slug":"month","devices":null,"price_per_month":null,"save_pct":null})",
            month),
      fails<Plan>("devices as a float", R"({"id":1,"slug":"m","devices":3.5})",
                  "invalid type: floating point `3.5`, expected i64 at line 1 column 32"),
      fails<Plan>("null features", R"({"id":1,"slug":"m","features":null})",
                  "invalid type: null, expected a sequence at line 1 column 34"),
      fails<Plan>("null among features", R"({"id":1,"slug":"m","features":["a",null]})",
                  "invalid type: null, expected a string at line 1 column 39"),
      reads("largest duration", R"({"id":1,"slug":"month","duration_days":4294967295})",
            Plan{.id = 1, .slug = "month", .duration_days = 4294967295}),
      fails<Plan>("duration above u32", R"({"id":1,"slug":"m","duration_days":4294967296})",
                  "invalid value: integer `4294967296`, expected u32 at line 1 column 45"),
      fails<Plan>("negative duration", R"({"id":1,"slug":"m","duration_days":-1})",
                  "invalid value: integer `-1`, expected u32 at line 1 column 37"),
      fails<Plan>("duration as a float", R"({"id":1,"slug":"m","duration_days":30.0})",
                  "invalid type: floating point `30.0`, expected u32 at line 1 column 39"),
      fails<Plan>("plan array without slug", R"([1,"Month"])",
                  "invalid length 2, expected struct Plan with 11 elements at line 1 column 11"),
      reads("plan array keeps the default currency", R"([1,"Month","month",4.5])",
            Plan{.id = 1, .name = "Month", .slug = "month", .price = 4.5}),
      reads(
          "every plan field",
          R"([2,"Year","year",40.5,"EUR",365,5,["Fast","Ten devices"],[["web","Card"]],3.375,25])",
          Plan{.id = 2,
               .name = "Year",
               .slug = "year",
               .price = 40.5,
               .currency = "EUR",
               .duration_days = 365,
               .devices = 5,
               .features = {"Fast", "Ten devices"},
               .payment_methods = {{.id = "web", .label = "Card"}},
               .price_per_month = 3.375,
               .save_pct = 25}),
      fails<Plan>("duplicate slug", R"({"id":1,"slug":"a","slug":"b"})",
                  "duplicate field `slug` at line 1 column 25"),

      reads("payment method with only an id", R"({"id":"trial"})", PaymentMethod{.id = "trial"}),
      reads("unknown payment id", R"({"id":"","comment":null})", PaymentMethod{.id = ""}),
      fails<PaymentMethod>("null label", R"({"id":"web","label":null})",
                           "invalid type: null, expected a string at line 1 column 24"),
      fails<PaymentMethod>("badge as an integer", R"({"id":"web","badge":7})",
                           "invalid type: integer `7`, expected a string at line 1 column 21"),
      fails<Plan>("payment method without id fails its plan",
                  R"({"id":1,"slug":"m","payment_methods":[{"label":"Card"}]})",
                  "missing field `id` at line 1 column 54"),

      reads("empty offer", "{}", PlansResponse{}),
      reads("empty offer array", "[]", PlansResponse{}),
      fails<PlansResponse>("null plans", R"({"plans":null})",
                           "invalid type: null, expected a sequence at line 1 column 13"),
      fails<PlansResponse>("second plan malformed", R"({"plans":[{"id":1,"slug":"a"},{"id":2}]})",
                           "missing field `slug` at line 1 column 38"),

      reads("checkout", R"({"redirect_url":"https://pay/x","session":{"id":[1]}})",
            CheckoutResponse{.redirect_url = "https://pay/x"}),
      reads("checkout array", R"(["https://pay/x"])",
            CheckoutResponse{.redirect_url = "https://pay/x"}),
      fails<CheckoutResponse>("empty checkout", "{}",
                              "missing field `redirect_url` at line 1 column 2"),
      fails<CheckoutResponse>(
          "empty checkout array", "[]",
          "invalid length 0, expected struct CheckoutResponse with 1 element at line 1 column 2"),

      reads("empty redeem", "{}", RedeemResponse{}),
      reads("redeem array", R"(["month",30])",
            RedeemResponse{.plan_slug = "month", .duration_days = 30}),
      fails<RedeemResponse>("redeem days as a string", R"({"duration_days":"5"})",
                            "invalid type: string \"5\", expected u32 at line 1 column 20"),
  };
  testing::run(cases);
}

TEST(BillingRecords, WholeRepliesThroughTheirEnvelopes) {
  // The reply spells out a null error, while the expected envelope does not set one; the two must
  // compare equal.
  auto offer = Envelope<PlansResponse>::deserialize(
      R"({"ok":true,"data":{"plans":[{"id":1,"slug":"month","price":4.99,"payment_methods":[{"id":"trial"}]}]},"error":null})");
  ASSERT_TRUE(offer) << fmt::format("{}", offer.error());
  // The price is compared exactly. 4.99 has no exact binary form, so the parser has to round it to
  // the same double as the compiler does for the literal.
  EXPECT_EQ(*offer, (Envelope<PlansResponse>{
                        .ok = true,
                        .data = PlansResponse{.plans = {{.id = 1,
                                                         .slug = "month",
                                                         .price = 4.99,
                                                         .payment_methods = {{.id = "trial"}}}}}}));

  // Without a data key the envelope still reads and data keeps its default. The expected value
  // does not set ok either, so the comparison also relies on ok being false by default.
  auto redeem = Envelope<RedeemResponse>::deserialize(R"({"ok":false,"error":"code used"})");
  ASSERT_TRUE(redeem) << fmt::format("{}", redeem.error());
  EXPECT_EQ(*redeem, (Envelope<RedeemResponse>{.error = "code used"}));

  // The payload is decoded even when ok is false, so a malformed one fails the whole reply and the
  // caller gets the decoding error instead of "x". The column counts from the start of the reply,
  // not of the payload: 19 characters come before [], which ends at 21.
  auto bad = Envelope<CheckoutResponse>::deserialize(R"({"ok":false,"data":[],"error":"x"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(
      fmt::format("{}", bad.error()),
      "invalid length 0, expected struct CheckoutResponse with 1 element at line 1 column 21");
}

}  // namespace
}  // namespace qn::api
