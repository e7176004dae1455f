/*
 * Checks how countries, servers and connection records are read from JSON, alone and inside reply
 * envelopes. The table pairs each text with a record or with an exact error message, in object
 * form and in array form, and testing::run goes through it. Errors in a nested record have to
 * surface unchanged as the error of the list or reply around it. The second test repeats this with
 * Envelope, where columns count from the start of the whole reply.
 */
#include <gtest/gtest.h>

#include "api/records/catalogue.hpp"
#include "api/records/envelopes.hpp"
#include "api/tests/support/record_cases.hpp"

namespace qn::api {
namespace {

using testing::fails;
using testing::reads;

// The length in an array error is the position of the first required element that is missing, not
// the number of elements given. [7,"n","h"] has three elements but reports length 4: port, the
// fourth, may be absent, so reading gets as far as country. In the same way an empty connect array
// reports 1, since servers may be absent and vless_uuid may not, and [1] as a server reports 2,
// having passed over the name.
TEST(CatalogueRecords, ReadByTheirTables) {
  // The record that several differently written servers must all give: name, port, is_premium and
  // status stay at their defaults, whether the text leaves them out, gives port as null or adds an
  // unknown key with nested values.
  const Server de{.id = 3, .hostname = "h", .country = "DE"};
  // Both nodes of the mixed case expect this config, one written as nested arrays and the other as
  // nested objects within the same list.
  const VlessConfig reality{.public_key = "k", .short_id = "s", .sni = "n"};
  // A bad value is reported as soon as it is met, while missing fields are looked for at the
  // closing brace. That is why {"port":65536} complains of the port and not of the absent id.
  // Missing fields are then named in field order: {} gives id, {"id":1} gives hostname, and with
  // both present country is named. Numbers have exact limits: 65535 is the largest port and
  // 4294967295, or 2^32 - 1, the largest server count. A fourth country element is refused as
  // trailing characters instead of being ignored.
  const testing::Case cases[] = {
      reads("country with only a code", R"({"country":"DE"})", Country{.country = "DE"}),
      reads("country array with only a code", R"(["DE"])", Country{.country = "DE"}),
      fails<Country>("empty country", "{}", "missing field `country` at line 1 column 2"),
      fails<Country>(
          "empty country array", "[]",
          "invalid length 0, expected struct Country with 3 elements at line 1 column 2"),
      fails<Country>("surplus country element", R"(["DE",false,1,2])",
                     "trailing characters at line 1 column 15"),
      reads("largest server count", R"({"country":"DE","server_count":4294967295})",
            Country{.country = "DE", .server_count = 4294967295}),
      fails<Country>("server count above u32", R"({"country":"DE","server_count":4294967296})",
                     "invalid value: integer `4294967296`, expected u32 at line 1 column 41"),
      fails<Country>("negative server count", R"({"country":"DE","server_count":-1})",
                     "invalid value: integer `-1`, expected u32 at line 1 column 33"),

      reads("empty country list", "{}", CountryListResponse{}),
      reads("empty country list array", "[]", CountryListResponse{}),
      reads("null default country", R"({"countries":[],"default_country":null})",
            CountryListResponse{}),
      reads("empty default country", R"({"countries":[["NL",true,4]],"default_country":""})",
            CountryListResponse{
                .countries = {{.country = "NL", .is_premium = true, .server_count = 4}},
                .default_country = ""}),
      fails<CountryListResponse>(
          "default country as a number", R"({"default_country":5})",
          "invalid type: integer `5`, expected a string at line 1 column 20"),
      fails<CountryListResponse>("bad country fails the list",
                                 R"({"countries":[{"country":"DE"},{}]})",
                                 "missing field `country` at line 1 column 33"),

      reads("server defaults", R"({"id":3,"hostname":"h","country":"DE"})", de),
      reads("shortest server array", R"([3,"","h",null,"DE"])", de),
      fails<Server>("server array short of country", R"([7,"n","h"])",
                    "invalid length 4, expected struct Server with 7 elements at line 1 column 11"),
      reads("server array keeps the default status", R"([3,"","h",8443,"DE",true])",
            Server{.id = 3, .hostname = "h", .port = 8443, .country = "DE", .is_premium = true}),
      fails<Server>("null status", R"({"id":3,"hostname":"h","country":"DE","status":null})",
                    "invalid type: null, expected a string at line 1 column 51"),
      fails<Server>("null name", R"({"id":3,"name":null})",
                    "invalid type: null, expected a string at line 1 column 19"),
      fails<Server>("null is_premium", R"({"is_premium":null})",
                    "invalid type: null, expected a boolean at line 1 column 18"),
      reads("null port", R"({"id":3,"hostname":"h","country":"DE","port":null})", de),
      reads("largest port", R"({"id":3,"hostname":"h","country":"DE","port":65535})",
            Server{.id = 3, .hostname = "h", .port = 65535, .country = "DE"}),
      fails<Server>("port above u16", R"({"port":65536})",
                    "invalid value: integer `65536`, expected u16 at line 1 column 13"),
      fails<Server>("negative port", R"({"port":-1})",
                    "invalid value: integer `-1`, expected u16 at line 1 column 10"),
      fails<Server>("port as a float", R"({"port":443.0})",
                    "invalid type: floating point `443.0`, expected u16 at line 1 column 13"),
      fails<Server>("id as a string", R"({"id":"5"})",
                    "invalid type: string \"5\", expected i64 at line 1 column 9"),
      fails<Server>("empty server names id", "{}", "missing field `id` at line 1 column 2"),
      fails<Server>("hostname named before country", R"({"id":1})",
                    "missing field `hostname` at line 1 column 8"),
      fails<Server>("only country missing", R"({"id":1,"hostname":"h"})",
                    "missing field `country` at line 1 column 23"),
      fails<Server>("duplicate id", R"({"id":1,"id":2,"hostname":"h","country":"DE"})",
                    "duplicate field `id` at line 1 column 12"),
      reads("nested value under an unknown key",
            R"({"id":3,"meta":{"a":[{"b":[[]]}],"c":{}},"hostname":"h","country":"DE"})", de),

      reads("empty server list", "{}", ServerListResponse{}),
      reads("empty server list array", "[]", ServerListResponse{}),
      fails<ServerListResponse>(
          "bad server fails the list",
          R"({"servers":[{"id":3,"hostname":"h","country":"DE"},[1]]})",
          "invalid length 2, expected struct Server with 7 elements at line 1 column 54"),

      reads("shortest connect record", R"({"vless_uuid":"u"})", ConnectResponse{.vless_uuid = "u"}),
      fails<ConnectResponse>("connect record without uuid", R"({"servers":[]})",
                             "missing field `vless_uuid` at line 1 column 14"),
      fails<ConnectResponse>(
          "empty connect array", "[]",
          "invalid length 1, expected struct ConnectResponse with 4 elements at line 1 column 2"),
      reads("null fingerprint", R"({"servers":[],"vless_uuid":"u","fingerprint":null})",
            ConnectResponse{.vless_uuid = "u"}),
      reads(
          "node as arrays",
          R"([[["h",["k","s","n"]],{"hostname":"h","vless_config":{"public_key":"k","short_id":"s","sni":"n"}}],"u"])",
          ConnectResponse{.servers = {{"h", reality}, {"h", reality}}, .vless_uuid = "u"}),
      fails<ConnectResponse>(
          "config without short id fails the record",
          R"({"servers":[{"hostname":"h","vless_config":{"public_key":"k","sni":"n"}}],"vless_uuid":"u"})",
          "missing field `short_id` at line 1 column 71"),
      fails<ConnectServer>("node without config", R"({"hostname":"h"})",
                           "missing field `vless_config` at line 1 column 16"),
      fails<VlessConfig>("empty config", "{}", "missing field `public_key` at line 1 column 2"),
      fails<VlessConfig>(
          "config array short of sni", R"(["k","s"])",
          "invalid length 2, expected struct VlessConfig with 3 elements at line 1 column 9"),
  };
  testing::run(cases);
}

TEST(CatalogueRecords, WholeRepliesThroughTheirEnvelopes) {
  // The default country is not in the list here, and the reply still reads: nothing at this level
  // checks that the two agree.
  auto countries = Envelope<CountryListResponse>::deserialize(
      R"({"ok":true,"data":{"countries":[{"country":"DE","server_count":2}],"default_country":"NL"},"error":null})");
  ASSERT_TRUE(countries) << fmt::format("{}", countries.error());
  EXPECT_EQ(*countries,
            (Envelope<CountryListResponse>{
                .ok = true,
                .data = CountryListResponse{.countries = {{.country = "DE", .server_count = 2}},
                                            .default_country = "NL"}}));

  // An array-form server inside an object-form list inside an envelope, with the error key absent.
  // Each level accepts its own form independently of the level around it.
  auto servers = Envelope<ServerListResponse>::deserialize(
      R"({"ok":true,"data":{"servers":[[1,"a","h",null,"DE"]]}})");
  ASSERT_TRUE(servers) << fmt::format("{}", servers.error());
  // Compares just the payload. The null port must equal the unset one, and is_premium and status
  // come from the defaults, as the array stops at country.
  EXPECT_EQ(
      servers->data,
      (ServerListResponse{.servers = {{.id = 1, .name = "a", .hostname = "h", .country = "DE"}}}));

  // A refusal that carries a half-filled payload does not give its own error text: the payload is
  // decoded first and fails. Its opening brace is at column 20 of the reply and its closing brace,
  // where the missing field is noticed, at 33.
  auto bad = Envelope<ConnectResponse>::deserialize(
      R"({"ok":false,"data":{"servers":[]},"error":"no servers"})");
  // Stops here if the reply was accepted, as reading error() from a successful result would not be
  // valid.
  ASSERT_FALSE(bad);
  EXPECT_EQ(fmt::format("{}", bad.error()), "missing field `vless_uuid` at line 1 column 33");
}

}  // namespace
}  // namespace qn::api
