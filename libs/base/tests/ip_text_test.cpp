/*
 * Tests the conversion between IP addresses and text in both directions. Text goes through the
 * strict parsers into asio address types, and the formatters must give back one canonical
 * spelling, which parses to the same address again. Input outside the accepted form must yield
 * nullopt rather than a best guess.
 */
#include "base/ip_text.hpp"

#include <gtest/gtest.h>

namespace qn {
namespace {

TEST(IpText, Ipv6CanonicalForm) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"1:0:0:0:0:0:0:0", "1::"},
      {"2001:DB8:0:0:0:0:2:1", "2001:db8::2:1"},
      {"2001:0db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // 4.2.2: one zero field stays
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},            // 4.2.3: the longest run
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},      // 4.2.3: the first of equals
      {"0:1:2:3:4:5:6:7", "0:1:2:3:4:5:6:7"},
      {"fe80:0:0:0:0:ABCD:0:0", "fe80::abcd:0:0"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},  // section 5: IPv4-mapped
      {"::FFFF:0102:0304", "::ffff:1.2.3.4"},
      {"::1.2.3.4", "::102:304"},  // IPv4-compatible: plain hex
      {"::ffff:0:1.2.3.4", "::ffff:0:102:304"},
      {"64:ff9b::1.2.3.4", "64:ff9b::102:304"},
  };
  // Each input is formatted through the IPv6 function and through the general one, which must
  // agree. Parsing the wanted text again proves that the short form lost nothing: 2001:db8::2:1
  // still stands for the address with four zero fields.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto address = parse_ipv6(c.in);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(format_ipv6_rfc5952(*address), c.want);
    EXPECT_EQ(format_ip(asio::ip::address(*address)), c.want);
    EXPECT_EQ(parse_ipv6(c.want), address);
  }
  EXPECT_EQ(format_ip(asio::ip::make_address_v4("10.0.255.1")), "10.0.255.1");
}

TEST(IpText, ParsingIsStrict) {
  EXPECT_EQ(parse_ipv4("255.255.255.255"), asio::ip::address_v4(0xFFFFFFFF));
  EXPECT_EQ(parse_ipv4("0.0.0.0"), asio::ip::address_v4(0));
  // A leading zero is refused because some parsers read 010 as octal 8, others as decimal 10.
  // Missing parts, blanks, hex and values above 255 are refused too.
  for (const char* bad :
       {"010.0.0.1", "1.2.3", "1.2.3.4 ", " 1.2.3.4", "256.0.0.1", "0x1.2.3.4", "", "::1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_ipv4(bad), std::nullopt);
  }
  for (const char* bad :
       {"fe80::1%eth0", "[::1]", "1::2::3", "1:2:3:4:5:6:7:8:9", "00000::1", "", "1.2.3.4"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_ipv6(bad), std::nullopt);
  }
  EXPECT_EQ(parse_ipv6(std::string(100, '1')), std::nullopt);
  // Not terminated where the view ends: the text after it must not be read.
  const std::string_view prefix = std::string_view("1.2.3.45").substr(0, 7);
  EXPECT_EQ(parse_ipv4(prefix), asio::ip::make_address_v4("1.2.3.4"));
}

TEST(IpText, DebugAndFormattedForms) {
  EXPECT_EQ(debug_option(std::optional<asio::ip::address>()), "None");
  EXPECT_EQ(debug_option(parse_ip("2001:DB8::1")), "Some(2001:db8::1)");
  EXPECT_EQ(fmt::format("{}/32", *parse_ip("10.0.0.1")), "10.0.0.1/32");
}

}  // namespace
}  // namespace qn
