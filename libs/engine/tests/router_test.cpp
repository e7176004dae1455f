/*
 * Pins down how routing rules are parsed, kept and applied. Most tests are tables: rules go into a
 * Router, an address and an optional host go into a decision, and the action is compared with the
 * expected one. Other tests read the summary line the router logs when it is built, which shows
 * how many rules survived trimming, merging and validation. The GeoIP tests share a process-wide
 * table that stays loaded once used, so the last test depends on what ran before it.
 */
#include "engine/router.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/log_capture.hpp"

namespace qn::engine {

// Found by GoogleTest through the argument's namespace.
void PrintTo(RouteAction action, std::ostream* os) { *os << route_action_name(action); }

namespace {

// Throws on text that is not an address, so it is meant for literals known to be valid.
asio::ip::address addr(const char* text) { return asio::ip::make_address(text); }

// The table fixes the order of precedence: always-direct wins over ad-block, ad-block wins over
// direct names and ranges, and what matches nothing goes to the proxy. A direct name or a direct
// range is enough by itself; the other need not match.
TEST(Router, Decisions) {
  struct Case {
    const char* name;
    RouterRules rules;
    const char* address;
    // An empty optional means that no name is known for the connection; name rules such as
    // ad-block then cannot match.
    std::optional<std::string> host;
    RouteAction want;
  };
  using enum RouteAction;
  const Case cases[] = {
      {"empty rules, v4", {}, "1.2.3.4", std::nullopt, Proxy},
      {"empty rules, v6 and host", {}, "2001:db8::1", "example.com", Proxy},

      {"range, last address", {.cidrs = {"10.0.0.0/8"}}, "10.255.255.255", std::nullopt, Direct},
      {"range, next address", {.cidrs = {"10.0.0.0/8"}}, "11.0.0.0", std::nullopt, Proxy},
      {"range, address before", {.cidrs = {"10.0.0.0/8"}}, "9.255.255.255", std::nullopt, Proxy},
      {"range, host bits cleared", {.cidrs = {"10.1.2.3/8"}}, "10.0.0.1", std::nullopt, Direct},
      {"bare v4 is one address", {.cidrs = {"192.0.2.7"}}, "192.0.2.7", std::nullopt, Direct},
      {"bare v4, neighbour", {.cidrs = {"192.0.2.7"}}, "192.0.2.8", std::nullopt, Proxy},
      {"bare v6 is one address", {.cidrs = {"2001:db8::1"}}, "2001:db8::1", std::nullopt, Direct},
      {"bare v6, same /32", {.cidrs = {"2001:db8::1"}}, "2001:db8:ffff::1", std::nullopt, Proxy},
      {"v6 range in brackets",
       {.cidrs = {"[2001:db8::]/32"}},
       "2001:db8:ffff::1",
       std::nullopt,
       Direct},
      {"v6 range, outside", {.cidrs = {"2001:db8::/32"}}, "2001:db9::", std::nullopt, Proxy},
      {"::/0, v6", {.cidrs = {"::/0"}}, "ffff::1", std::nullopt, Direct},
      {"::/0, v4", {.cidrs = {"::/0"}}, "1.2.3.4", std::nullopt, Proxy},
      {"0.0.0.0/0, v4", {.cidrs = {"0.0.0.0/0"}}, "255.255.255.255", std::nullopt, Direct},
      {"0.0.0.0/0, v6", {.cidrs = {"0.0.0.0/0"}}, "::1", std::nullopt, Proxy},
      {"v4-mapped in a v4 range",
       {.cidrs = {"10.0.0.0/8"}},
       "::ffff:10.1.2.3",
       std::nullopt,
       Direct},
      {"v4-compatible is not v4", {.cidrs = {"1.0.0.0/8"}}, "::1.2.3.4", std::nullopt, Proxy},
      {"wide range after a narrow one",
       {.cidrs = {"10.1.0.0/16", "10.0.0.0/8"}},
       "10.200.0.1",
       std::nullopt,
       Direct},
      {"narrow range after a wide one",
       {.cidrs = {"10.0.0.0/8", "10.1.0.0/16"}},
       "10.200.0.1",
       std::nullopt,
       Direct},
      {"gap between ranges",
       {.cidrs = {"1.0.0.0/8", "1.2.0.0/16", "3.0.0.0/8"}},
       "2.0.0.1",
       std::nullopt,
       Proxy},
      {"range after a gap",
       {.cidrs = {"1.0.0.0/8", "1.2.0.0/16", "3.0.0.0/8"}},
       "3.1.1.1",
       std::nullopt,
       Direct},

      {"suffix, same name", {.suffixes = {"Example.COM"}}, "1.2.3.4", "example.com", Direct},
      {"suffix, name below, any case",
       {.suffixes = {"Example.COM"}},
       "1.2.3.4",
       "WWW.Example.com",
       Direct},
      {"suffix, letters only", {.suffixes = {"example.com"}}, "1.2.3.4", "badexample.com", Proxy},
      {"suffix, not trimmed", {.suffixes = {" example.com"}}, "1.2.3.4", "example.com", Proxy},
      {"exact, any case", {.exact = {"Host.Example"}}, "1.2.3.4", "HOST.example", Direct},
      {"exact, name below", {.exact = {"host.example"}}, "1.2.3.4", "a.host.example", Proxy},
      {"non-ASCII host", {.exact = {"ДОМ.рф"}}, "1.2.3.4", "дом.РФ", Direct},

      {"ad-block, listed", {.adblock = {"ADS.example.com"}}, "1.2.3.4", "ads.example.com", Reject},
      {"ad-block, name below",
       {.adblock = {"ads.example.com"}},
       "1.2.3.4",
       "x.y.ads.Example.com",
       Reject},
      {"ad-block, parent", {.adblock = {"ads.example.com"}}, "1.2.3.4", "example.com", Proxy},
      {"ad-block, longer last label",
       {.adblock = {"ads.example.com"}},
       "1.2.3.4",
       "bads.example.com",
       Proxy},
      {"ad-block, trailing dot on host",
       {.adblock = {"ads.example.com"}},
       "1.2.3.4",
       "ads.example.com.",
       Proxy},
      {"ad-block, two dots skipped",
       {.adblock = {"x..example.com"}},
       "1.2.3.4",
       "x..example.com",
       Proxy},
      {"ad-block, leading dot skipped",
       {.adblock = {".example.com"}},
       "1.2.3.4",
       "example.com",
       Proxy},
      {"ad-block, trailing dot skipped",
       {.adblock = {"example.com."}},
       "1.2.3.4",
       "example.com",
       Proxy},
      {"ad-block, no host", {.adblock = {"ads.example.com"}}, "1.2.3.4", std::nullopt, Proxy},
      {"ad-block beats a direct range",
       {.cidrs = {"1.2.3.0/24"}, .adblock = {"ads.example.com"}},
       "1.2.3.4",
       "ads.example.com",
       Reject},
      {"ad-block beats a direct name",
       {.suffixes = {"example.com"}, .adblock = {"ads.example.com"}},
       "1.2.3.4",
       "ads.example.com",
       Reject},
      {"always-direct beats ad-block",
       {.always_direct = {"1.2.3.4"}, .adblock = {"ads.example.com"}},
       "1.2.3.4",
       "ads.example.com",
       Direct},

      {"direct range, host matches nothing",
       {.exact = {"a.example"}, .cidrs = {"10.0.0.0/8"}},
       "10.0.0.1",
       "b.example",
       Direct},
      {"direct name, proxied address",
       {.suffixes = {"example.com"}, .cidrs = {"10.0.0.0/8"}},
       "1.2.3.4",
       "www.example.com",
       Direct},

      {"always-direct v4", {.always_direct = {" 1.2.3.4\t"}}, "1.2.3.4", std::nullopt, Direct},
      {"always-direct leading zero",
       {.always_direct = {"010.0.0.1"}},
       "10.0.0.1",
       std::nullopt,
       Proxy},
      {"always-direct v6, any case",
       {.always_direct = {"2001:DB8::1"}},
       "2001:db8:0::1",
       std::nullopt,
       Direct},
      {"always-direct v6, long form",
       {.always_direct = {"2001:db8:0:0:0:0:0:1"}},
       "2001:db8::1",
       std::nullopt,
       Proxy},
      {"always-direct v4-mapped",
       {.always_direct = {"::ffff:1.2.3.4"}},
       "::ffff:1.2.3.4",
       std::nullopt,
       Direct},
      {"always-direct v4 vs v4-mapped",
       {.always_direct = {"1.2.3.4"}},
       "::ffff:1.2.3.4",
       std::nullopt,
       Proxy},
      {"always-direct v4-compatible",
       {.always_direct = {"::102:304"}},
       "::1.2.3.4",
       std::nullopt,
       Direct},
  };
  // Captures at Warn, while the tests that read the router's summary line capture at Info.
  qn::log::Capture quiet(qn::log::Level::Warn);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Router router(c.rules);
    EXPECT_EQ(router.decide(addr(c.address), c.host), c.want);
    // Without a host both entry points must agree. With one they may differ, since decide_ip sees
    // no name.
    if (!c.host) {
      EXPECT_EQ(router.decide_ip(addr(c.address)), c.want);
    }
  }
}

// Checks the parsed value itself: host bits are cleared, a missing prefix means a single address,
// and bad text gives an empty optional.
TEST(Router, RangeTexts) {
  struct Case {
    const char* text;
    std::optional<Cidr> want;
  };
  // Expected networks are written already masked, because this helper clears no bits itself.
  const auto v6 = [](const char* network, std::uint32_t prefix) {
    return Ipv6Cidr{asio::ip::make_address_v6(network).to_bytes(), prefix};
  };
  const Case cases[] = {
      {"10.1.2.3/8", Ipv4Cidr{0x0A000000, 0xFF000000}},
      {" 10.1.2.3/+8\n", Ipv4Cidr{0x0A000000, 0xFF000000}},
      {"192.0.2.7", Ipv4Cidr{0xC0000207, 0xFFFFFFFF}},
      {"0.0.0.0/0", Ipv4Cidr{0, 0}},
      {"10.0.0.0/32", Ipv4Cidr{0x0A000000, 0xFFFFFFFF}},
      {"2001:db8:ffff::1/33", v6("2001:db8:8000::", 33)},
      {"[2001:db8::1]/32", v6("2001:db8::", 32)},
      {"[2001:db8::1]", v6("2001:db8::1", 128)},
      {"2001:db8::1", v6("2001:db8::1", 128)},
      {"::ffff:1.2.3.4/120", v6("::ffff:1.2.3.0", 120)},
      {"::1/128", v6("::1", 128)},
      {"::/0", v6("::", 0)},
      {"10.0.0.0/33", std::nullopt},
      {"10.0.0.0/a", std::nullopt},
      {"10.0.0.0/", std::nullopt},
      {"/8", std::nullopt},
      {"10.0.0.0/-8", std::nullopt},
      {"10.0.0.0/++8", std::nullopt},
      {"10.0.0.0/+", std::nullopt},
      {"10.0.0.0/ 8", std::nullopt},
      {"10.0.0.0/8/8", std::nullopt},
      {"10.0.0.0/4294967296", std::nullopt},
      {"10.0.0.1/4294967295", std::nullopt},
      {"010.0.0.0/8", std::nullopt},
      {"10.0.0/8", std::nullopt},
      {"host.example", std::nullopt},
      {"", std::nullopt},
      {"::/129", std::nullopt},
      {"[::1/64", std::nullopt},
      {"fe80::1%eth0/64", std::nullopt},
      {"1.2.3.4/8:", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_cidr(c.text), c.want);
  }
}

// Checks which texts count as a domain rule: at least two labels, no empty label, no hyphen at
// either end of a label, and wildcards only as whole labels at the front. Outer spaces are
// ignored, inner ones are not.
TEST(Router, DomainRuleValidator) {
  struct Case {
    std::string text;
    bool want;
  };
  // The length limit is 253 characters for the whole name: 249 letters plus ".com" make 253 and
  // pass, 250 make 254 and fail. The 249-letter label also shows that single labels are not held
  // to the 63 bytes of DNS.
  const Case cases[] = {
      {"example.com", true},
      {"*.com", true},
      {"  ads.example.com\t", true},
      {"my_host.example", true},
      {"*.*.example.com", true},
      {"xn--p1ai.рф", true},
      {"a-b.c", true},
      {"com", false},
      {"*.", false},
      {"*", false},
      {"a.*.com", false},
      {"ads*.example.com", false},
      {"-ads.example.com", false},
      {"ads-.example.com", false},
      {"ads.example.com-", false},
      {"ads..example.com", false},
      {"ads.example.com.", false},
      {".example.com", false},
      {"*..com", false},
      {"ads example.com", false},
      {"ads.example.com:443", false},
      {"ads.example.com/x", false},
      {"", false},
      {" \t", false},
      {std::string(249, 'a') + ".com", true},   // 253 characters
      {std::string(250, 'a') + ".com", false},  // 254
      {std::string(124, 'a') + "." + std::string(64, 'a') + ".рф",
       true},  // 191 characters, 256 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_valid_domain_rule(c.text), c.want);
  }
}

TEST(Router, SummaryLineCountsWhatWasKept) {
  {
    qn::log::Capture capture(qn::log::Level::Info);
    // The log line is written by the constructor, so the capture has to exist before the router.
    // The inner scope ends this capture before the next one begins.
    const Router empty(RouterRules{});
    EXPECT_TRUE(capture.contains(
        "qn_engine::router",
        "router: exact=0 suffix=0 keyword=0 v4cidr=0 v6cidr=0 geo=0 adblock=0 always_direct=0"));
  }
  qn::log::Capture capture(qn::log::Level::Info);
  const Router router(RouterRules{
      .suffixes = {"a.com", "A.COM", "b.com"},
      .exact = {"x.com", "X.com", "y.com"},
      .cidrs = {"10.0.0.0/8", "10.0.0.0/8", "192.0.2.1", "2001:db8::/32", "::1", "10.0.0.0/33",
                "junk"},
      .geoip = {"ru", " CN ", "rus", "r", ""},
      .always_direct = {"1.2.3.4", " 1.2.3.4", "Node.Example", "node.example"},
      .adblock = {"ads.example.com", "ADS.example.com", "x.com", "bad..com", ""},
  });
  EXPECT_TRUE(capture.contains(
      "qn_engine::router",
      "router: exact=2 suffix=3 keyword=0 v4cidr=3 v6cidr=2 geo=2 adblock=2 always_direct=2"));
  // Dropped entries add no lines of their own at this level; only the summary is logged.
  EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(Router, AlwaysDirectTexts) {
  qn::log::Capture quiet(qn::log::Level::Warn);
  EXPECT_FALSE(Router(RouterRules{}).is_always_direct(""));
  const Router router(RouterRules{.always_direct = {"Node.Example", "203.0.113.5 "}});
  EXPECT_TRUE(router.is_always_direct("203.0.113.5"));
  EXPECT_TRUE(router.is_always_direct("NODE.example"));
  EXPECT_FALSE(router.is_always_direct("203.0.113.6"));
  EXPECT_FALSE(router.is_always_direct(" node.example"));
}

TEST(Router, BuildAddsExtrasNotYetListed) {
  qn::log::Capture capture(qn::log::Level::Info);
  const RouterRules rules{.always_direct = {"node.example"}};
  // The first extra is already listed in another case and the address is given twice, so just one
  // new entry joins node.example, which makes 2.
  const std::vector<std::string> extras = {"NODE.EXAMPLE", "203.0.113.5", "203.0.113.5"};
  const Router router = build_router(rules, extras);
  EXPECT_TRUE(capture.contains("qn_engine::router", "always_direct=2"));
  EXPECT_TRUE(router.is_always_direct("203.0.113.5"));
  // An extra address must steer decisions too, and not merely be found by the text lookup.
  EXPECT_EQ(router.decide_ip(addr("203.0.113.5")), RouteAction::Direct);
  // ASCII case only: a non-ASCII letter in another case is another text, which
  // the set then folds together.
  const Router other = build_router(RouterRules{.always_direct = {"дом.example"}},
                                    std::vector<std::string>{"ДОМ.example"});
  EXPECT_TRUE(other.is_always_direct("дом.example"));
  // build_router works on its own copy of the rules; the caller's list keeps its single entry.
  EXPECT_EQ(rules.always_direct.size(), 1u);
}

TEST(Router, ActionNames) {
  // Formats the enum values directly, which covers the fmt support for RouteAction as well as the
  // names.
  EXPECT_EQ(fmt::format("{} {} {}", RouteAction::Direct, RouteAction::Reject, RouteAction::Proxy),
            "Direct Reject Proxy");
}

// An address of `cc` taken from the built-in table itself.
std::optional<asio::ip::address_v4> address_in(const char (&cc)[3]) {
  const GeoIpTable& table = GeoIpTable::global();
  for (std::uint32_t i = 0; i < table.count(); ++i) {
    // Records have a fixed size and follow the header. In each, the first four bytes are the start
    // address in big-endian order, and bytes 8 and 9 are the country code.
    const std::uint8_t* r =
        table.bytes().data() + GeoIpTable::kHeaderSize + GeoIpTable::kRecordSize * i;
    if (r[8] == cc[0] && r[9] == cc[1]) {
      return asio::ip::address_v4(load_be32(r));
    }
  }
  return std::nullopt;
}

TEST(Router, GeoIpRules) {
  qn::log::Capture quiet(qn::log::Level::Warn);
  const auto ru = address_in("RU");
  const auto cn = address_in("CN");
  // Both addresses are dereferenced below, so a table without either country has to stop the test
  // here.
  ASSERT_TRUE(ru && cn);
  // The same address in ::ffff: form; the country rule must see through the mapping.
  const auto mapped = asio::ip::make_address_v6(asio::ip::v4_mapped, *ru);

  // The code is trimmed and matched in any case, so " ru" works like "RU".
  const Router lower(RouterRules{.geoip = {" ru"}});
  EXPECT_EQ(lower.decide_ip(*ru), RouteAction::Direct);
  EXPECT_EQ(lower.decide(mapped, std::nullopt), RouteAction::Direct);
  EXPECT_EQ(lower.decide_ip(*cn), RouteAction::Proxy);
  EXPECT_EQ(lower.decide_ip(addr("::")), RouteAction::Proxy);
  // A code that is not two letters long is dropped, not shortened: were "rus" cut to "ru", this
  // address would go direct.
  for (const char* dropped : {"rus", "r", "RUS"}) {
    SCOPED_TRACE(dropped);
    EXPECT_EQ(Router(RouterRules{.geoip = {dropped}}).decide_ip(*ru), RouteAction::Proxy);
  }
  // A domain rule still wins over the country.
  const Router blocked(RouterRules{.geoip = {"RU"}, .adblock = {"ads.example"}});
  EXPECT_EQ(blocked.decide(*ru, "ads.example"), RouteAction::Reject);
}

TEST(Router, TableLoadedOnlyForAKeptGeoIpCode) {
  // The table is shared by the whole process and earlier tests here build routers with valid
  // codes. In a single-process run it is therefore already loaded and the check below would have
  // no meaning; it needs a process where nothing has touched the table yet.
  if (GeoIpTable::filled_for_test()) {
    GTEST_SKIP() << "an earlier test in this process loaded the table";
  }
  qn::log::Capture quiet(qn::log::Level::Warn);
  // Both codes have the wrong length and are dropped, so no country rule is left and the table is
  // not needed.
  const Router without(
      RouterRules{.suffixes = {"a.com"}, .cidrs = {"10.0.0.0/8"}, .geoip = {"RUS", "r"}});
  EXPECT_EQ(without.decide_ip(addr("10.1.1.1")), RouteAction::Direct);
  EXPECT_EQ(without.decide(addr("1.1.1.1"), "a.com"), RouteAction::Direct);
  // Checked after the decisions, so a table loaded late, at the first lookup, would be noticed as
  // well.
  EXPECT_FALSE(GeoIpTable::filled_for_test());
  // Building the router with one valid code is enough to load the table; no decision is made
  // before the check.
  const Router with(RouterRules{.geoip = {"ru"}});
  EXPECT_TRUE(GeoIpTable::filled_for_test());
}

}  // namespace
}  // namespace qn::engine
