/*
 * Parses a connect reply and checks the start parameters built from it for each of its servers.
 * The fields fall into three groups: those read from the record, the routing handed through from
 * the caller, and values the record does not carry, such as the port. Each test parses its own
 * copy of the record, so the second can change its copy without affecting the first.
 */
#include "backend/start_params.hpp"

#include <gtest/gtest.h>

#include "base/json/codec.hpp"

namespace qn::backend {
namespace {

// A connect reply's record as the service sends it: two nodes, URL-safe Base64
// keys, hex short ids.
constexpr std::string_view connect_record = R"({
  "servers": [
    {"hostname": "de1.example.net",
     "vless_config": {"public_key": "Xn8q-Jp3_vA2kLm9QwErTyUiOp1AsDfGhJkLzXcVbNm", "short_id": "6ba85179e30d4fc2",
                      "sni": "www.example.com"}},
    {"hostname": "203.0.113.7",
     "vless_config": {"public_key": "a_-b1C2d3E4f5G6h7I8j9K0lMnOpQrStUvWxYz01234", "short_id": "0a",
                      "sni": "cdn.example.org"}}
  ],
  "vless_uuid": "0b4e7a0e-5fe1-4b5c-9d2a-1c9a5b1e0f11",
  "country": "DE",
  "fingerprint": null
})";

// The five lists are non-empty and differ from one another, so a list that was dropped or swapped
// on the way into the parameters fails a comparison.
engine::RoutingSpec split_routing() {
  return {.direct_suffixes = {"ru", "su"},
          .direct_exact = {"stats.example.net"},
          .direct_cidrs = {"5.255.255.0/24"},
          .direct_geoip = {"RU"},
          .always_direct = {"stats.example.net", "10.0.0.0/8"},
          .adblock = true};
}

TEST(StartParamsFor, EachNodeOfAConnectRecord) {
  auto record = json::from_text<api::ConnectResponse>(connect_record);
  ASSERT_TRUE(record) << fmt::format("{}", record.error());
  // Stops the test here on a wrong count, because the loop indexes servers 0 and 1
  // unconditionally.
  ASSERT_EQ(record->servers.size(), 2u);
  const auto routing = split_routing();

  // Written out again instead of read from the parsed record, so a decoding mistake also shows up.
  const struct {
    std::string server, sni, public_key, short_id;
  } wanted[] = {
      {"de1.example.net", "www.example.com", "Xn8q-Jp3_vA2kLm9QwErTyUiOp1AsDfGhJkLzXcVbNm",
       "6ba85179e30d4fc2"},
      {"203.0.113.7", "cdn.example.org", "a_-b1C2d3E4f5G6h7I8j9K0lMnOpQrStUvWxYz01234", "0a"},
  };
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(wanted[i].server);
    const auto params = start_params_for(*record, record->servers[i], routing);
    EXPECT_EQ(params.server, wanted[i].server);
    EXPECT_EQ(params.port, 443);
    EXPECT_EQ(params.uuid, "0b4e7a0e-5fe1-4b5c-9d2a-1c9a5b1e0f11");
    EXPECT_EQ(params.sni, wanted[i].sni);
    EXPECT_EQ(params.public_key, wanted[i].public_key);
    EXPECT_EQ(params.short_id, wanted[i].short_id);
    // The record's fingerprint is null, so this is the fallback value.
    EXPECT_EQ(params.fingerprint, "chrome");
    EXPECT_EQ(params.flow, "xtls-rprx-vision");
    EXPECT_EQ(params.routing.direct_suffixes, routing.direct_suffixes);
    EXPECT_EQ(params.routing.direct_exact, routing.direct_exact);
    EXPECT_EQ(params.routing.direct_cidrs, routing.direct_cidrs);
    EXPECT_EQ(params.routing.direct_geoip, routing.direct_geoip);
    EXPECT_EQ(params.routing.always_direct, routing.always_direct);
    EXPECT_TRUE(params.routing.adblock);
    EXPECT_EQ(params.dns, (std::vector<std::string>{"1.1.1.1", "1.0.0.1"}));
    EXPECT_EQ(params.mtu, 1400);
    EXPECT_FALSE(params.probe);
    // Covers a two-digit short id and a bare IPv4 server as well as the longer forms. The error
    // after the check is evaluated only when validation fails.
    EXPECT_TRUE(params.validate()) << fmt::format("{}", params.validate().error());
  }
}

TEST(StartParamsFor, TheRecordsFingerprintWins) {
  auto record = json::from_text<api::ConnectResponse>(connect_record);
  ASSERT_TRUE(record);
  record->fingerprint = "firefox";
  EXPECT_EQ(start_params_for(*record, record->servers[0], {}).fingerprint, "firefox");
}

}  // namespace
}  // namespace qn::backend
