// The records the client writes to its cache files: their exact texts, and that
// each text reads back into the record written.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api/records/account.hpp"
#include "api/records/catalogue.hpp"
#include "api/records/client_cache.hpp"

namespace qn::api {
namespace {

// One row of the golden table. The record's type is hidden inside check, so rows for users,
// country lists and counters fit in one array.
struct Written {
  std::string name;
  // Returns void because the ASSERT_TRUE inside needs that: on failure it returns from the closure
  // alone, and the rows after it still run.
  std::function<void()> check;
};

// Builds a row that tests both directions against one golden text. T is deduced from the record
// and also selects the type the text is read back into.
template <class T>
Written written(std::string name, T record, std::string golden) {
  // The record and the text are moved into the closure, which therefore owns them and can run long
  // after the arguments are gone.
  return {std::move(name), [record = std::move(record), golden = std::move(golden)] {
            EXPECT_EQ(json::to_text(record), golden);
            // Reads the golden text rather than the writer's output, so a writer that changed its
            // format cannot hide a reader that no longer accepts the agreed text.
            auto back = json::from_text<T>(golden);
            ASSERT_TRUE(back) << fmt::format("{}", back.error());
            EXPECT_EQ(*back, record);
          }};
}

// Shared by three tests: written out against its golden text, copied and altered in the byte test,
// and compared with a text in another key order. A change here needs the same change in both of
// those texts. fingerprint is left unset, which the golden text shows as null, and the second node
// has an empty short_id, which must stay an empty string.
const ConnectResponse two_nodes{
    .servers = {{.hostname = "de1.example.net",
                 .vless_config = {.public_key = "Xn8q-Jp3_vA",
                                  .short_id = "0a1b",
                                  .sni = "www.example.com"}},
                {.hostname = "de2.example.net",
                 .vless_config = {.public_key = "k2", .short_id = "", .sni = "cdn.example.com"}}},
    .vless_uuid = "0b4e7a0e-5fe1-4b5c-9d2a-1c9a5b1e0f11",
    .country = "DE"};

TEST(CacheWriters, WriteTheirGoldenTextsAndReadBack) {
  // The texts fix the key order and show that nothing is dropped: unset optional values come out
  // as null, and plain fields still at their defaults come out as "", false, 0 or []. An optional
  // that is set to an empty string differs from an unset one, as default_country shows with "" in
  // one row and null in another. 18446744073709551615 is 2^64 - 1 and must be written with all its
  // digits, not as a rounded floating point number.
  const Written cases[] = {
      written(
          "user with only an id", User{.id = 7},
          R"({"id":7,"email":null,"role":null,"is_active":null,"data_used_mb":null,"vless_uuid":null,"plan":null})"),
      written(
          "user with a plan",
          User{.id = -1,
               .is_active = false,
               .data_used_mb = 12,
               .plan = UserPlan{.name = "Pro", .devices = 3}},
          R"({"id":-1,"email":null,"role":null,"is_active":false,"data_used_mb":12,"vless_uuid":null,)"
          R"("plan":{"name":"Pro","slug":"","speed_limit":null,"devices":3,"data_limit_gb":null,)"
          R"("expires_at":null,"time_left":null}})"),
      written("country list",
              CountryListResponse{.countries = {{.country = "DE", .server_count = 2},
                                                {.country = "NL", .is_premium = true}}},
              R"({"countries":[{"country":"DE","is_premium":false,"server_count":2},)"
              R"({"country":"NL","is_premium":true,"server_count":0}],"default_country":null})"),
      written("empty country list with a default", CountryListResponse{.default_country = ""},
              R"({"countries":[],"default_country":""})"),
      written(
          "connect record", two_nodes,
          R"({"servers":[{"hostname":"de1.example.net","vless_config":{"public_key":"Xn8q-Jp3_vA",)"
          R"("short_id":"0a1b","sni":"www.example.com"}},{"hostname":"de2.example.net","vless_config":)"
          R"({"public_key":"k2","short_id":"","sni":"cdn.example.com"}}],)"
          R"("vless_uuid":"0b4e7a0e-5fe1-4b5c-9d2a-1c9a5b1e0f11","country":"DE","fingerprint":null})"),
      written(
          "routing list",
          RoutingListCache{.slug = "ru",
                           .fetched_at = 1700000000,
                           .rules = {{"domain_suffix", "ya.ru"}, {"geosite", "x"}}},
          R"({"slug":"ru","fetched_at":1700000000,"rules":[{"type":"domain_suffix","value":"ya.ru"},)"
          R"({"type":"geosite","value":"x"}]})"),
      written("empty routing list", RoutingListCache{.slug = "ru"},
              R"({"slug":"ru","fetched_at":0,"rules":[]})"),
      written("ad-block meta without etag", AdblockMeta{.fetched_at = 5},
              R"({"etag":null,"fetched_at":5})"),
      written("ad-block meta", AdblockMeta{.etag = "W/abc", .fetched_at = 18446744073709551615u},
              R"({"etag":"W/abc","fetched_at":18446744073709551615})"),
      written(
          "usage counters",
          Usage{.today_down = 1,
                .today_up = 2,
                .month_down = 3,
                .month_up = 4,
                .total_down = 18446744073709551615u,
                .total_up = 6,
                .day = -3,
                .month = 24301},
          R"({"today_down":1,"today_up":2,"month_down":3,"month_up":4,"total_down":18446744073709551615,)"
          R"("total_up":6,"day":-3,"month":24301})"),
  };
  for (const auto& c : cases) {
    // The checks of all rows share the same source lines, so the row's name in the trace is what
    // tells a failure's origin.
    SCOPED_TRACE(c.name);
    c.check();
  }
}

TEST(CacheWriters, ZeroUsageIsItsEightKeys) {
  // Goes through serialize_usage instead of json::to_text, and pins that zero counters are written
  // out and not omitted.
  EXPECT_EQ(
      serialize_usage(Usage{}),
      R"({"today_down":0,"today_up":0,"month_down":0,"month_up":0,"total_down":0,"total_up":0,"day":0,"month":0})");
}

TEST(CacheWriters, TextsSurviveByteForByte) {
  // Gathers the bytes that need care: a quote, a backslash, a slash, control bytes, DEL, and UTF-8
  // sequences of two, three and four bytes, ending with the line separator U+2028.
  const std::string odd =
      "q\"b\\s/\x01\x1f\x7f\t\n\r\b\f \xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xe2\x80\xa8";
  const std::string escaped = R"("q\"b\\s/\u0001\u001f)"
                              "\x7f"
                              R"(\t\n\r\b\f )"
                              "\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xe2\x80\xa8\"";

  const User user{.id = 1, .email = odd, .plan = UserPlan{.name = odd}};
  const auto text = json::to_text(user);
  EXPECT_EQ(
      text,
      R"({"id":1,"email":)" + escaped + R"(,"role":null,"is_active":null,"data_used_mb":null,)" +
          R"("vless_uuid":null,"plan":{"name":)" + escaped +
          R"(,"slug":"","speed_limit":null,"devices":null,"data_limit_gb":null,"expires_at":null,)" +
          R"("time_left":null}})");
  // The result is compared with the record directly; a result holding an error equals no record,
  // so a failed read fails here too.
  EXPECT_EQ(json::from_text<User>(text), user);

  // Works on a copy, as the other tests need the constant unchanged. The odd string goes into a
  // nested field and into an optional one.
  ConnectResponse connect = two_nodes;
  connect.servers[1].vless_config.sni = odd;
  connect.fingerprint = odd;
  EXPECT_EQ(json::from_text<ConnectResponse>(json::to_text(connect)), connect);

  // Here the string fills the slug and both parts of a rule, and only the round trip is checked;
  // the exact escaping was settled on the user above.
  const RoutingListCache rules{.slug = odd, .rules = {{odd, odd}}};
  EXPECT_EQ(json::from_text<RoutingListCache>(json::to_text(rules)), rules);
  const AdblockMeta meta{.etag = odd};
  EXPECT_EQ(json::from_text<AdblockMeta>(json::to_text(meta)), meta);
}

// Objects must be read by key and not by position, at each level of nesting. Several texts also
// leave out keys that the writer would emit as null or as a default, such as fingerprint, email
// and the plan's slug, and must still give the same records.
TEST(CacheWriters, KeysInAnotherOrderReadTheSame) {
  auto connect = json::from_text<ConnectResponse>(
      R"({"country":"DE","vless_uuid":"0b4e7a0e-5fe1-4b5c-9d2a-1c9a5b1e0f11","servers":[)"
      R"({"vless_config":{"sni":"www.example.com","short_id":"0a1b","public_key":"Xn8q-Jp3_vA"},"hostname":"de1.example.net"},)"
      R"({"vless_config":{"sni":"cdn.example.com","public_key":"k2","short_id":""},"hostname":"de2.example.net"}]})");
  EXPECT_EQ(connect, two_nodes);

  auto user = json::from_text<User>(
      R"({"plan":{"devices":3,"name":"Pro"},"data_used_mb":12,"is_active":false,"id":-1})");
  EXPECT_EQ(user, (User{.id = -1,
                        .is_active = false,
                        .data_used_mb = 12,
                        .plan = UserPlan{.name = "Pro", .devices = 3}}));

  auto meta = json::from_text<AdblockMeta>(R"({"fetched_at":5,"etag":"abc"})");
  EXPECT_EQ(meta, (AdblockMeta{.etag = "abc", .fetched_at = 5}));

  auto routing = json::from_text<RoutingListCache>(
      R"({"rules":[{"value":"ya.ru","type":"domain_suffix"}],"fetched_at":9,"slug":"ru"})");
  EXPECT_EQ(routing, (RoutingListCache{
                         .slug = "ru", .fetched_at = 9, .rules = {{"domain_suffix", "ya.ru"}}}));

  auto countries = json::from_text<CountryListResponse>(
      R"({"default_country":"DE","countries":[{"server_count":2,"is_premium":true,"country":"DE"}]})");
  EXPECT_EQ(countries, (CountryListResponse{
                           .countries = {{.country = "DE", .is_premium = true, .server_count = 2}},
                           .default_country = "DE"}));
}

}  // namespace
}  // namespace qn::api
