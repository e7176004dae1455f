/*
 * Checks how JSON replies become device, pairing, link and referral records, and which error text
 * a bad reply gives. The first test feeds a table of texts to the shared case runner, each paired
 * with the record or the exact message expected. The second passes whole replies through
 * `Envelope`, so the same records are read one level down. Objects are matched by key and arrays
 * by position, and a field that is absent keeps the value of a default-constructed record.
 */
#include <gtest/gtest.h>

#include "api/records/devices.hpp"
#include "api/records/envelopes.hpp"
#include "api/tests/support/record_cases.hpp"

namespace qn::api {
namespace {

using testing::fails;
using testing::reads;

// The expected record for three texts: the array and object cases in the table and the first
// envelope reply. A change here must be made in all three, and in the arrays the values follow the
// order id, name, platform, source, seen_ago, active, current.
const DeviceInfo tv{.id = 25,
                    .name = "Living room TV",
                    .platform = "android",
                    .source = "app",
                    .seen_ago = 259200,
                    .active = true,
                    .current = false};

TEST(DeviceRecords, ReadByTheirTables) {
  // Columns count from 1 and point at the last character read when the error is found. In
  // `{"source":null}` the null fills columns 11 to 14, hence 14. For the duplicate limit the error
  // comes at the end of the second key, column 18, before its value is looked at. An integer one
  // below the i64 minimum is reported as a floating point number, so its message shows a rounded
  // value.
  const testing::Case cases[] = {
      reads("empty device", "{}", DeviceInfo{}),
      reads("device array", R"([25,"Living room TV","android","app",259200,true,false])", tv),
      reads("device object",
            R"({"current":false,"active":true,"seen_ago":259200,"source":"app",)"
            R"("platform":"android","name":"Living room TV","id":25,"os_version":"14"})",
            tv),
      reads("short device array", "[31]", DeviceInfo{.id = 31}),
      fails<DeviceInfo>("surplus device element", R"([5,null,null,"happ",30,true,false,1])",
                        "trailing characters at line 1 column 35"),
      reads("name and platform take null", R"({"name":null,"platform":null})", DeviceInfo{}),
      fails<DeviceInfo>("source refuses null", R"({"source":null})",
                        "invalid type: null, expected a string at line 1 column 14"),
      fails<DeviceInfo>("id as a string", R"({"id":"31"})",
                        "invalid type: string \"31\", expected i64 at line 1 column 10"),
      reads("negative seen_ago", R"({"seen_ago":-1})", DeviceInfo{.seen_ago = -1}),
      fails<DeviceInfo>("seen_ago as a float", R"({"seen_ago":30.0})",
                        "invalid type: floating point `30.0`, expected i64 at line 1 column 16"),
      fails<DeviceInfo>(
          "string as a device", R"("tv")",
          "invalid type: string \"tv\", expected struct DeviceInfo at line 1 column 4"),

      reads("empty device list", "{}", DevicesResponse{}),
      reads("empty device list array", "[]", DevicesResponse{}),
      reads("one empty device", R"({"devices":[{}]})", DevicesResponse{.devices = {DeviceInfo{}}}),
      reads("limit below the device count", R"([1,true,[[31],{"id":32}]])",
            DevicesResponse{.limit = 1, .enforced = true, .devices = {{.id = 31}, {.id = 32}}}),
      fails<DevicesResponse>("null devices", R"({"devices":null})",
                             "invalid type: null, expected a sequence at line 1 column 15"),
      fails<DevicesResponse>("null among devices", R"({"devices":[{},null]})",
                             "invalid type: null, expected struct DeviceInfo at line 1 column 19"),
      fails<DevicesResponse>("duplicate limit", R"({"limit":1,"limit":null})",
                             "duplicate field `limit` at line 1 column 18"),

      reads("empty pair code", "{}", PairCode{}),
      reads("pair code", R"({"code":"K7Q2","ttl_minutes":10,"expires_in":600})",
            PairCode{.code = "K7Q2", .ttl_minutes = 10, .expires_in = 600}),
      fails<PairCode>("expires_in as a string", R"({"expires_in":"600"})",
                      "invalid type: string \"600\", expected i64 at line 1 column 19"),
      fails<PairCode>("i64 below its range", R"({"ttl_minutes":-9223372036854775809})",
                      "invalid type: floating point `-9223372036854776000.0`, expected i64 at line "
                      "1 column 35"),

      reads("empty happ link", "{}", HappLink{}),
      reads("happ link array", R"(["happ://add/x"])", HappLink{.url = "happ://add/x"}),
      fails<HappLink>("null url", R"({"url":null})",
                      "invalid type: null, expected a string at line 1 column 11"),
      fails<HappLink>("surplus happ link element", R"(["a","b"])",
                      "trailing characters at line 1 column 6"),

      reads("referral with only invited", R"({"invited":3,"note":{"x":[1]}})",
            ReferralInfo{.invited = 3}),
      reads("referral array", R"(["AB12","https://r/AB12","https://t.me/r?start=AB12",3,1,14])",
            ReferralInfo{.code = "AB12",
                         .link = "https://r/AB12",
                         .telegram_link = "https://t.me/r?start=AB12",
                         .invited = 3,
                         .paid = 1,
                         .reward_days = 14}),
      fails<ReferralInfo>("null code", R"({"code":null})",
                          "invalid type: null, expected a string at line 1 column 12"),
  };
  testing::run(cases);
}

TEST(DeviceRecords, WholeRepliesThroughTheirEnvelopes) {
  // The device array stops after six values, so `current` falls back to false and still equals
  // `tv`. The newline after the closing brace must be accepted as trailing white space.
  auto devices = Envelope<DevicesResponse>::deserialize(
      R"({"ok":true,"data":{"limit":5,"enforced":true,"devices":[[25,"Living room TV","android","app",259200,true]]}})"
      "\n");
  ASSERT_TRUE(devices) << fmt::format("{}", devices.error());
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*devices, (Envelope<DevicesResponse>{
                          .ok = true,
                          .data = DevicesResponse{.limit = 5, .enforced = true, .devices = {tv}}}));

  auto link = Envelope<HappLink>::deserialize(R"([true,{"url":"happ://add/x"}])");
  ASSERT_TRUE(link) << fmt::format("{}", link.error());
  EXPECT_EQ(link->data, HappLink{.url = "happ://add/x"});

  // The error position counts from the start of the whole reply, not of the nested record: the
  // same null that ends at column 14 on its own has 31 characters in front of it here, which gives
  // 45. It fails the read even though `ok` is false.
  auto bad = Envelope<DevicesResponse>::deserialize(
      R"({"ok":false,"data":{"devices":[{"source":null}]}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(fmt::format("{}", bad.error()),
            "invalid type: null, expected a string at line 1 column 45");
}

}  // namespace
}  // namespace qn::api
