/*
 * Pins the exact bytes of the VLESS request header and the text forms of target addresses. The
 * header cases build a request with a fixed UUID and compare it with hand-written hex, so a change
 * in field order, width or length prefix shows up as a hex difference. The address cases then
 * check which strings parse as IP addresses, which fall back to domains, and how each is printed
 * with and without a port.
 */
#include <gtest/gtest.h>

#include "base/ip_text.hpp"
#include "base/text.hpp"
#include "proto/vless/header.hpp"
#include "support/counting_uuid.hpp"
#include "support/hex.hpp"

namespace qn::proto {
namespace {

using test::counting_uuid;
using test::hex;

// Layout checked: version, 16 UUID bytes, addons length, addons, command, big-endian port, address
// type, address. With the vision flow the addons are 0x12 = 18 bytes: tag 0a, length 0x10 = 16,
// then the 16 flow bytes. Port 443 is 01bb.
TEST(VlessHeader, ByteVectors) {
  const auto v4 = TargetAddr::parse("1.2.3.4");
  const std::string uuid_hex = "000102030405060708090a0b0c0d0e0f";
  const std::string flow_hex = encode_hex(as_bytes(kVisionFlow));
  struct Case {
    const char* name;
    VlessCommand command;
    TargetAddr target;
    std::uint16_t port;
    std::optional<std::string_view> flow;
    std::string want;
  };
  const Case cases[] = {
      {"tcp, no flow", VlessCommand::Tcp, v4, 443, std::nullopt,
       "00" + uuid_hex + "00 01 01bb 01 01020304"},
      {"empty flow is no flow", VlessCommand::Tcp, v4, 443, "",
       "00" + uuid_hex + "00 01 01bb 01 01020304"},
      {"vision flow", VlessCommand::Tcp, v4, 443, kVisionFlow,
       "00" + uuid_hex + "12 0a10" + flow_hex + "01 01bb 01 01020304"},
      {"mux ends at the command", VlessCommand::Mux, v4, 443, kVisionFlow,
       "00" + uuid_hex + "12 0a10" + flow_hex + "03"},
      {"domain", VlessCommand::Tcp, TargetAddr::parse("example.com"), 80, std::nullopt,
       "00" + uuid_hex + "00 01 0050 02 0b" + encode_hex(as_bytes("example.com"))},
      {"ipv6", VlessCommand::Udp, TargetAddr::parse("2001:db8::1"), 53, std::nullopt,
       "00" + uuid_hex + "00 02 0035 03 20010db8000000000000000000000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = vless_request_header(counting_uuid(), c.command, c.target, c.port, c.flow);
    ASSERT_TRUE(got.has_value());
    // The wanted text passes through hex() and back, so the spaces that separate its fields do not
    // count, and a mismatch prints as hex on both sides.
    EXPECT_EQ(encode_hex(*got), encode_hex(hex(c.want)));
  }
  // 1 version + 16 UUID + 1 addons length + 1 command + 2 port + 1 address type + 4 address = 26;
  // the 18 addons bytes of the vision flow make it 44.
  EXPECT_EQ(vless_request_header(counting_uuid(), VlessCommand::Tcp, v4, 443, {})->size(), 26u);
  EXPECT_EQ(vless_request_header(counting_uuid(), VlessCommand::Tcp, v4, 443, kVisionFlow)->size(),
            44u);
}

// A domain is sent behind a single length byte, so 255 characters is the longest that fits and 256
// must be refused, not cut.
TEST(VlessHeader, DomainLengthLimit) {
  const auto fits = TargetAddr::domain(std::string(255, 'a'));
  auto ok = vless_request_header(counting_uuid(), VlessCommand::Tcp, fits, 80, {});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)[22], 255);  // the length byte
  EXPECT_EQ(ok->size(), 23u + 255u);
  const auto too_long = TargetAddr::domain(std::string(256, 'a'));
  auto bad = vless_request_header(counting_uuid(), VlessCommand::Tcp, too_long, 80, {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), IoKind::InvalidInput);
  // Mux carries no target, so the length does not matter there.
  EXPECT_TRUE(vless_request_header(counting_uuid(), VlessCommand::Mux, too_long, 80, {}));
}

// Text that is not a strict IP literal becomes a domain and keeps its spelling, including upper
// case, a trailing dot, brackets and a zone suffix. Real IPv6 literals are printed again in their
// shortest lower-case form.
TEST(TargetAddr, ParseAndHostText) {
  struct Case {
    const char* text;
    bool domain;
    const char* host;
  };
  const Case cases[] = {
      {"::1", false, "::1"},
      {"[::1]", true, "[::1]"},
      {"1.2.3.4.5", true, "1.2.3.4.5"},
      {"1.2.3", true, "1.2.3"},
      {"01.2.3.4", true, "01.2.3.4"},
      {"Example.ORG", true, "Example.ORG"},
      {"example.org.", true, "example.org."},
      {"fe80::1%eth0", true, "fe80::1%eth0"},
      {"10.0.0.1", false, "10.0.0.1"},
      {"2001:db8:0:0:0:0:0:1", false, "2001:db8::1"},
      {"2001:DB8:0:0:1:0:0:1", false, "2001:db8::1:0:0:1"},     // first of two equal runs
      {"2001:db8:0:1:1:1:1:1", false, "2001:db8:0:1:1:1:1:1"},  // a single 0 stays
      {"::1.2.3.4", false, "::102:304"},                        // IPv4-compatible: plain hex
      {"::ffff:1.2.3.4", false, "::ffff:1.2.3.4"},              // IPv4-mapped keeps dots
      {"::", false, "::"},
      {"1::", false, "1::"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto t = TargetAddr::parse(c.text);
    EXPECT_EQ(t.is_domain(), c.domain);
    EXPECT_EQ(t.to_host_string(), c.host);
  }
}

TEST(TargetAddr, TargetText) {
  // Brackets are added only when an IPv6 address is joined with a port; without them the last
  // colon would be ambiguous.
  EXPECT_EQ((Target{TargetAddr::parse("::1"), 443}).to_string(), "[::1]:443");
  EXPECT_EQ((Target{TargetAddr::parse("example.org"), 80}).to_string(), "example.org:80");
  EXPECT_EQ(fmt::format("{}", Target{TargetAddr::parse("10.0.0.1"), 53}), "10.0.0.1:53");
}

}  // namespace
}  // namespace qn::proto
