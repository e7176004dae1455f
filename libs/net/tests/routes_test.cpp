// The parts of routing that need no kernel: the plan, the covering route and the
// presence rule, and their texts.

#include "net/routes.hpp"

#include <gtest/gtest.h>

#include "base/ip_text.hpp"

namespace qn::net {
namespace {

// Dereferences the parse result unchecked, so only literals that parse may be passed.
asio::ip::address ip(const char* text) { return *parse_ip(text); }

// Interface 7 stands for the TUN and 3 for the physical link. Order is part of the result: scoped
// default, node routes, IPv4 halves, IPv6 halves.
TEST(Routes, PlanTable) {
  const Egress ph0{3, ip("198.51.100.1")};
  const Egress tun{7, std::nullopt};
  struct Case {
    const char* name;
    std::vector<NodeRoute> nodes;
    bool ipv6;
    std::optional<Egress> scoped_default;
    std::vector<RouteSpec> want;
  };
  // Two /1 routes together cover the whole family and, being longer than a /0, win over a default
  // route without replacing it.
  const RouteSpec split_low{7, 1, std::nullopt, ip("0.0.0.0"), true, false};
  const RouteSpec split_high{7, 1, std::nullopt, ip("128.0.0.0"), true, false};
  const RouteSpec v6_low{7, 1, std::nullopt, ip("::"), false, false};
  const RouteSpec v6_high{7, 1, std::nullopt, ip("8000::"), false, false};
  // A /32 is longer than the /1 halves, so traffic to the node itself keeps to the physical link
  // instead of going into the TUN.
  const RouteSpec node{3, 32, ip("198.51.100.1"), ip("203.0.113.5"), false, false};
  const auto v4 = [](const char* t) { return *parse_ipv4(t); };
  const Case cases[] = {
      {"one node, IPv6 off",
       {{v4("203.0.113.5"), ph0}},
       false,
       std::nullopt,
       {node, split_low, split_high}},
      {"IPv6 on",
       {{v4("203.0.113.5"), ph0}},
       true,
       std::nullopt,
       {node, split_low, split_high, v6_low, v6_high}},
      {"node through the TUN or without a route",
       {{v4("203.0.113.5"), tun}, {v4("203.0.113.6"), {}}},
       false,
       std::nullopt,
       {split_low, split_high}},
      {"scoped default first",
       {},
       false,
       ph0,
       {{3, 0, ip("198.51.100.1"), ip("0.0.0.0"), false, true}, split_low, split_high}},
      {"scoped default on the TUN dropped", {}, false, tun, {split_low, split_high}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan_routes(7, c.nodes, c.ipv6, c.scoped_default), c.want);
  }
  EXPECT_EQ(split_high.fmt_add(), "add route 128.0.0.0/1");
  EXPECT_EQ(v6_high.fmt_add(), "add route 8000::/1");
  EXPECT_EQ(debug_form(ph0), "Egress { if_index: 3, gateway: Some(198.51.100.1) }");
  EXPECT_EQ(debug_form(tun), "Egress { if_index: 7, gateway: None }");
}

TEST(Routes, CoveringRouteTakesLongestPrefixThenLowestMetricNoneFirstThenFirstListed) {
  // The fields are destination, prefix, gateway, interface and metric. Each pair of equal /16
  // routes tests one tie-break: 10 beats 20, no metric beats 10, and of two routes with metric 5
  // the first listed wins.
  const std::vector<ListedRoute> table = {
      {ip("0.0.0.0"), 0, ip("198.51.100.1"), 3, 100},
      {ip("10.0.0.0"), 8, std::nullopt, 4, 20},
      {ip("10.1.0.0"), 16, std::nullopt, 5, 20},
      {ip("10.1.0.0"), 16, std::nullopt, 6, 10},
      {ip("10.2.0.0"), 16, std::nullopt, 7, 10},
      {ip("10.2.0.0"), 16, std::nullopt, 8, std::nullopt},
      {ip("10.3.0.0"), 16, std::nullopt, 9, 5},
      {ip("10.3.0.0"), 16, std::nullopt, 10, 5},
      {ip("::"), 0, ip("fe80::1"), 11, 1024},
      {ip("2001:db8::"), 33, std::nullopt, 12, 1},
  };
  struct Case {
    const char* address;
    std::optional<std::uint32_t> want;
  };
  // A /33 reaches one bit into the third group. 2001:db8::1 has that bit clear and matches
  // interface 12, while 2001:db8:8000:: has it set and falls back to ::/0 on interface 11.
  const Case cases[] = {
      {"192.0.2.1", 3}, {"10.9.9.9", 4},     {"10.1.2.3", 6},         {"10.2.0.1", 8},
      {"10.3.0.1", 9},  {"2001:db8::1", 12}, {"2001:db8:8000::", 11}, {"::1", 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const ListedRoute* got = covering_route(table, ip(c.address));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->if_index, c.want);
  }
  // Only an IPv6 route is left, so an IPv4 address must find nothing.
  const std::vector<ListedRoute> v6_only = {table.back()};
  EXPECT_EQ(covering_route(v6_only, ip("192.0.2.1")), nullptr);
}

TEST(Routes, PresentNeedsTheSameInterfaceAndTheSpecsGatewayIfAny) {
  const std::vector<ListedRoute> table = {
      {ip("203.0.113.5"), 32, ip("203.0.113.1"), 4, std::nullopt},
      {ip("0.0.0.0"), 1, std::nullopt, 7, std::nullopt},
  };
  struct Case {
    const char* name;
    RouteSpec spec;
    bool want;
  };
  const Case cases[] = {
      {"same link, listed with a gateway", {4, 32, std::nullopt, ip("203.0.113.5")}, true},
      {"same gateway", {4, 32, ip("203.0.113.1"), ip("203.0.113.5")}, true},
      {"other gateway", {4, 32, ip("203.0.113.9"), ip("203.0.113.5")}, false},
      {"other interface", {5, 32, std::nullopt, ip("203.0.113.5")}, false},
      {"other prefix", {7, 2, std::nullopt, ip("0.0.0.0")}, false},
      {"other family", {7, 1, std::nullopt, ip("::")}, false},
      {"scoped never present", {7, 1, std::nullopt, ip("0.0.0.0"), false, true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(route_present(table, c.spec), c.want);
  }
  // With nothing listed, a route is reported as not present.
  EXPECT_FALSE(route_present({}, {7, 1, std::nullopt, ip("0.0.0.0")}));
}

}  // namespace
}  // namespace qn::net
