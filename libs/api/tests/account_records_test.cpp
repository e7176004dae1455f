/*
 * Pins down how the account records read from JSON, including the exact text and position of each
 * error. The first test runs a table of cases, where reads gives the expected record and fails the
 * expected message. The second sends whole replies through Envelope, to show that a payload keeps
 * its rules when nested. The expected records name their members with designated initializers, so
 * the record types must stay aggregates, and the names must follow the order of declaration.
 */
#include <gtest/gtest.h>

#include "api/records/account.hpp"
#include "api/records/envelopes.hpp"
#include "api/tests/support/record_cases.hpp"

namespace qn::api {
namespace {

using testing::fails;
using testing::reads;

// The expected plan of the case that fills every user field. That case gives the plan as an array,
// so its values must stand in the order of the plan's table: "Pro", "pro", "100 Mbit/s", 3, 50 and
// the two times.
const UserPlan pro_plan{.name = "Pro",
                        .slug = "pro",
                        .speed_limit = "100 Mbit/s",
                        .devices = 3,
                        .data_limit_gb = 50,
                        .expires_at = "2025-01-01T00:00:00Z",
                        .time_left = "3 days"};

// Covers User first, then UserStatus, then AuthResponse. Their rules differ: a user needs an id, a
// status needs nothing, and a sign-in reply needs both token and user.
TEST(AccountRecords, ReadByTheirTables) {
  // Columns count from 1 and point at the character where the fault was noticed. In {"id":5.0}
  // that is 9, the last digit of the number; for a missing key it is the closing brace, hence
  // column 2 for {}. A duplicate is reported at the closing quote of the second key, column 12 in
  // {"id":1,"id":2}. A surplus array element is reported at its first character: after 7 and six
  // nulls, the eighth element starts at column 34. Changing the spacing of an input moves these
  // numbers.
  const testing::Case cases[] = {
      reads("user with only an id", R"({"id": 7})", User{.id = 7}),
      fails<User>("user without id", "{}", "missing field `id` at line 1 column 2"),
      fails<User>("empty user array", "[]",
                  "invalid length 0, expected struct User with 7 elements at line 1 column 2"),
      reads("shortest user array", "[7]", User{.id = 7}),
      reads("user array up to is_active", "[7, null, null, true]",
            User{.id = 7, .is_active = true}),
      reads("every user field, plan as an array",
            R"([1,"a@b.c","admin",false,12,"0b4e7a0e-5fe1-4b5c-9d2a-1c9a5b1e0f11",)"
            R"(["Pro","pro","100 Mbit/s",3,50,"2025-01-01T00:00:00Z","3 days"]])",
            User{.id = 1,
                 .email = "a@b.c",
                 .role = "admin",
                 .is_active = false,
                 .data_used_mb = 12,
                 .vless_uuid = "0b4e7a0e-5fe1-4b5c-9d2a-1c9a5b1e0f11",
                 .plan = pro_plan}),
      fails<User>("surplus user element", "[7,null,null,null,null,null,null,null]",
                  "trailing characters at line 1 column 34"),
      reads("empty plan", R"({"id":7,"plan":{}})", User{.id = 7, .plan = UserPlan{}}),
      fails<User>("plan name refuses null", R"({"id":7,"plan":{"name":null}})",
                  "invalid type: null, expected a string at line 1 column 27"),
      fails<User>("plan slug refuses null", R"({"id":7,"plan":{"slug":null}})",
                  "invalid type: null, expected a string at line 1 column 27"),
      reads("null plan", R"({"id":7,"plan":null})", User{.id = 7}),
      reads("user is_active takes null", R"({"id":7,"is_active":null})", User{.id = 7}),
      reads("negative id", R"({"id":-5})", User{.id = -5}),
      fails<User>("id above i64", R"({"id":9223372036854775808})",
                  "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 25"),
      fails<User>("id as a float", R"({"id":5.0})",
                  "invalid type: floating point `5.0`, expected i64 at line 1 column 9"),
      fails<User>("minus zero is a float", R"({"id":-0})",
                  "invalid type: floating point `-0.0`, expected i64 at line 1 column 8"),
      fails<User>("id as a string", R"({"id":"5"})",
                  "invalid type: string \"5\", expected i64 at line 1 column 9"),
      fails<User>("duplicate id", R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 12"),
      fails<User>("null as a user", "null",
                  "invalid type: null, expected struct User at line 1 column 4"),
      reads("deep value under an unknown key",
            R"({"extra":{"a":[[[{"b":[1,2,{"c":null}]}]]]},"id":7})", User{.id = 7}),

      reads("empty status", "{}", UserStatus{}),
      reads("empty status array", "[]", UserStatus{}),
      reads("every status field", R"([true,"2025-01-01","3 days",true,"Trial ends soon"])",
            UserStatus{.is_active = true,
                       .plan_expires_at = "2025-01-01",
                       .plan_time_left = "3 days",
                       .is_premium = true,
                       .trial_message = "Trial ends soon"}),
      fails<UserStatus>("status is_active refuses null", R"({"is_active":null})",
                        "invalid type: null, expected a boolean at line 1 column 17"),
      fails<UserStatus>("status is_premium refuses null", R"({"is_premium":null})",
                        "invalid type: null, expected a boolean at line 1 column 18"),
      fails<UserStatus>("surplus status element", "[false,null,null,false,null,1]",
                        "trailing characters at line 1 column 29"),

      reads("sign-in reply, user with only an id", R"({"token":"t","user":{"id":3}})",
            AuthResponse{.token = "t", .user = {.id = 3}}),
      reads("auth user skips keys only a user has",
            R"({"token":"","user":{"id":3,"role":"x","is_active":true}})",
            AuthResponse{.token = "", .user = {.id = 3}}),
      reads("auth user with email and plan", R"(["t",[3,"a@b.c",{"name":"Pro"}]])",
            AuthResponse{.token = "t",
                         .user = {.id = 3, .email = "a@b.c", .plan = UserPlan{.name = "Pro"}}}),
      fails<AuthResponse>("empty sign-in reply names token", "{}",
                          "missing field `token` at line 1 column 2"),
      fails<AuthResponse>("sign-in reply without token", R"({"user":{"id":3}})",
                          "missing field `token` at line 1 column 17"),
      fails<AuthResponse>("sign-in reply without user", R"({"token":"t"})",
                          "missing field `user` at line 1 column 13"),
      fails<AuthResponse>("null user", R"({"token":"t","user":null})",
                          "invalid type: null, expected struct AuthUser at line 1 column 24"),
      fails<AuthResponse>("null token", R"({"token":null,"user":{"id":3}})",
                          "invalid type: null, expected a string at line 1 column 13"),
      fails<AuthResponse>("user without id fails its reply", R"({"token":"t","user":{}})",
                          "missing field `id` at line 1 column 22"),
      fails<AuthResponse>(
          "one-element sign-in array", R"(["t"])",
          "invalid length 1, expected struct AuthResponse with 2 elements at line 1 column 5"),
      fails<AuthResponse>("fault on a later line",
                          "{\n  \"token\": \"t\",\n  \"user\": {\n    \"id\": 1.5\n  }\n}",
                          "invalid type: floating point `1.5`, expected i64 at line 4 column 13"),
  };
  // Runs the whole table, so a new rule needs just another entry above; the label of a case says
  // what it is about.
  testing::run(cases);
}

// Calls deserialize directly, without a status or decode_reply, so that the messages seen here
// come from the JSON reader alone.
TEST(AccountRecords, WholeRepliesThroughTheirEnvelopes) {
  // Here the error key is present and null, which reads as none.
  auto profile =
      Envelope<User>::deserialize(R"({"ok":true,"data":{"id":7,"email":"a@b.c"},"error":null})");
  // An ASSERT leaves the test on failure, which keeps the dereference below from running on a
  // failed read. The message after it is built only in that case.
  ASSERT_TRUE(profile) << fmt::format("{}", profile.error());
  // Compares the whole envelope, so an error text left over from the null would show up as well.
  EXPECT_EQ(*profile, (Envelope<User>{.ok = true, .data = User{.id = 7, .email = "a@b.c"}}));

  // The error key is left out this time, and the read must succeed all the same.
  auto status = Envelope<UserStatus>::deserialize(R"({"ok":true,"data":{"is_premium":true}})");
  ASSERT_TRUE(status) << fmt::format("{}", status.error());
  // The optional is compared with a plain record, which holds only if data is present and equal.
  // The other status fields keep their defaults.
  EXPECT_EQ(status->data, UserStatus{.is_premium = true});

  // The payload is read on failure replies too.
  auto bad_profile =
      Envelope<User>::deserialize(R"({"ok":false,"data":{"email":"x"},"error":"nope"})");
  // The read fails although the reply has a usable error text, because the payload lacks its id.
  ASSERT_FALSE(bad_profile);
  // The column counts from the start of the whole reply, not of the payload: 32 is the brace that
  // closes data.
  EXPECT_EQ(fmt::format("{}", bad_profile.error()), "missing field `id` at line 1 column 32");

  // An empty object is not the same as no data: it is read as an AuthResponse and fails.
  auto bad_sign_in = Envelope<AuthResponse>::deserialize(R"({"ok":false,"data":{},"error":"x"})");
  ASSERT_FALSE(bad_sign_in);
  // Both token and user are missing, and the message names token, the first in order. Column 21 is
  // the closing brace of data.
  EXPECT_EQ(fmt::format("{}", bad_sign_in.error()), "missing field `token` at line 1 column 21");
}

}  // namespace
}  // namespace qn::api
