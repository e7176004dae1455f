// The router's input made from a client's routing and ad-block lists.

#include "helper/routing.hpp"

#include <gtest/gtest.h>

namespace qn::helper {
namespace {

using Texts = std::vector<std::string>;

// The client's direct lists pass through in their order, repeats included; entries from
// always_direct follow them.
TEST(PrepareRouting, AlwaysDirectEntriesBySort) {
  engine::RoutingSpec routing;
  routing.direct_suffixes = {"ru", "ru"};
  routing.direct_exact = {"Exact.example"};
  routing.direct_cidrs = {"10.0.0.0/8"};
  routing.direct_geoip = {"RU"};
  routing.always_direct = {"192.168.0.0/16", "1.2.3.4",  "2001:db8::1", "bank.example",
                           "1.2.3.4x",       " 5.6.7.8", "fe80::/10"};
  const auto rules = prepare_routing(routing, {"ads.example"});
  EXPECT_EQ(rules.suffixes, (Texts{"ru", "ru"}));
  EXPECT_EQ(rules.exact, (Texts{"Exact.example", "bank.example", "1.2.3.4x", " 5.6.7.8"}));
  EXPECT_EQ(rules.cidrs, (Texts{"10.0.0.0/8", "192.168.0.0/16", "fe80::/10"}));
  EXPECT_EQ(rules.geoip, (Texts{"RU"}));
  EXPECT_EQ(rules.always_direct,
            (Texts{"1.2.3.4", "2001:db8::1", "bank.example", "1.2.3.4x", " 5.6.7.8"}));
  EXPECT_TRUE(rules.adblock.empty()) << "ad-block list used while switched off";
}

// The flag is off in a default spec, so the same list first yields nothing and then passes
// unchanged.
TEST(PrepareRouting, AdblockListOnlyWhileSwitchedOn) {
  const Texts domains = {"ads.example", "*.track.example"};
  engine::RoutingSpec routing;
  EXPECT_TRUE(prepare_routing(routing, domains).adblock.empty());
  routing.adblock = true;
  EXPECT_EQ(prepare_routing(routing, domains).adblock, domains);
}

// A wildcard is kept as the leading label but dropped in the middle. Letter case and repeats
// survive, since entries are filtered and not normalised.
TEST(KeepValidDomains, DropsWhatTheEngineCannotUseAndKeepsTheRestAsGiven) {
  const Texts given = {"ads.example", "",
                       "a b.example", "x/y.example",
                       "host:80",     "*.track.example",
                       "a.*.example", "ADS.Example",
                       "ads.example"};
  EXPECT_EQ(keep_valid_domains(given),
            (Texts{"ads.example", "*.track.example", "ADS.Example", "ads.example"}));
}

}  // namespace
}  // namespace qn::helper
