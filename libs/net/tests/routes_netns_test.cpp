// Routes against the kernel of a client namespace wired to a gateway namespace by
// two veth pairs, with a TUN interface for the split routes. Oracles: ip -j route.

#include <gtest/gtest.h>
#include <net/if.h>

#include "base/ip_text.hpp"
#include "base/log_capture.hpp"
#include "net/journal.hpp"
#include "net/routes.hpp"
#include "tests/fixtures/netns.hpp"
#include "tests/fixtures/process.hpp"
#include "tests/fixtures/two_links.hpp"

namespace qn::net {
namespace {

using qn::test::Netns;
using qn::test::TempDir;

// Dereferences the parse result unchecked, so only literals that parse may be passed.
asio::ip::address ip(const char* text) { return *parse_ip(text); }

// Gives each test its own namespaces, with both physical links wired and two TUN interfaces on the
// client side. Tests change the client's routing table with ip_ok, call the code under test
// through inside, and compare its answers with what ip prints.
class RoutesNetns : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT here makes gtest leave out the test body, so the bodies may use net_
  // and the indexes without checking them.
  void SetUp() override {
    if (auto reason = Netns::skip_reason()) {
      GTEST_SKIP() << *reason;
    }
    net_.emplace();
    auto wired = net_->wire();
    ASSERT_TRUE(wired) << fmt::format("{:#}", wired.error());
    // qntun0 is brought up to carry the split routes. qndown is left down on purpose: a route
    // through it is refused, which FailedAddsWithdrawTheirEntry relies on.
    auto tuns =
        qn::test::run_all(net_->client, {
                                            {"ip", "tuntap", "add", "mode", "tun", "qntun0"},
                                            {"ip", "link", "set", "qntun0", "up"},
                                            {"ip", "tuntap", "add", "mode", "tun", "qndown"},
                                        });
    ASSERT_TRUE(tuns) << fmt::format("{:#}", tuns.error());
    ph0_ = net_->ph0;
    ph1_ = net_->ph1;
    // Interface indexes belong to a network namespace, so the names must be looked up from inside
    // the client.
    inside([&] {
      tun_ = if_nametoindex("qntun0");
      down_ = if_nametoindex("qndown");
    });
    // if_nametoindex returns 0 for a name it can't find, so zero means the interface is missing.
    ASSERT_TRUE(tun_ && down_);
  }

  // Results come back through captured variables. An ASSERT in the body returns from the lambda
  // only, so the test's lines after the call still run.
  void inside(const std::function<void()>& body) { net_->inside(body); }
  std::string ip_out(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "ip");
    return net_->client.run(argv).out;
  }
  // The ASSERT ends this helper, not the calling test: a failed command marks the test as failed
  // but the following steps still run.
  void ip_ok(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "ip");
    ASSERT_EQ(net_->client.run(argv).status, 0) << fmt::format("{}", fmt::join(argv, " "));
  }
  // The route of `ip -j route show table main` for `dest`, or "".
  std::string shown(const std::string& dest, const std::string& family = "-4") {
    const std::string all = ip_out({family, "-j", "route", "show", "table", "main"});
    const std::string key = fmt::format("\"dst\":\"{}\"", dest);
    const auto at = all.find(key);
    if (at == std::string::npos) {
      return "";
    }
    // Cuts from the last '{' before the match to the first '}' after it, which holds one route as
    // long as its object has no nested braces. With several routes to one destination, the first
    // listed is returned.
    const auto start = all.rfind('{', at);
    return all.substr(start, all.find('}', at) - start + 1);
  }

  // Optional because it is built only after the skip check has passed.
  std::optional<qn::test::TwoLinks> net_;
  std::uint32_t ph0_ = 0, ph1_ = 0, tun_ = 0, down_ = 0;
};

TEST_F(RoutesNetns, DefaultEgressTakesTheLowestMetricOfTableMainUnicastOnly) {
  const Egress via_ph0{ph0_, ip("198.51.100.1")};
  const Egress via_ph1{ph1_, ip("203.0.113.1")};
  std::optional<Egress> plain, excluded, unmetered, unmetered_excluded;
  // What a dump also carries: another VPN's policy table and an unreachable default.
  ip_ok({"route", "add", "default", "dev", "qntun0", "table", "100", "metric", "1"});
  // An unreachable route offers no interface to send through, so it must not be chosen whatever
  // its metric.
  ip_ok({"route", "add", "unreachable", "default", "metric", "50"});
  inside([&] {
    plain = default_egress(std::nullopt);
    excluded = default_egress(ph0_);
  });
  // The kernel dumps an IPv4 route of metric 0 without a metric attribute, so a missing metric has
  // to rank lowest. This route must then beat the default through ph0 that won before.
  ip_ok({"route", "add", "default", "via", "203.0.113.1", "dev", "ph1", "metric", "0"});
  inside([&] {
    unmetered = default_egress(std::nullopt);
    // ph1 now carries two defaults, and excluding it must pass over both to arrive at ph0.
    unmetered_excluded = default_egress(ph1_);
  });
  EXPECT_EQ(plain, via_ph0);
  EXPECT_EQ(excluded, via_ph1);
  EXPECT_EQ(unmetered, via_ph1);
  EXPECT_EQ(unmetered_excluded, via_ph0);
}

TEST_F(RoutesNetns, RouteGetAgreesWithTheKernelsLookup) {
  ip_ok({"route", "add", "10.1.0.0/16", "via", "203.0.113.1", "dev", "ph1"});
  ip_ok({"route", "add", "10.1.2.0/24", "via", "198.51.100.1", "dev", "ph0", "metric", "5"});
  ip_ok({"route", "add", "10.1.2.0/24", "via", "203.0.113.1", "dev", "ph1", "metric", "3"});
  ip_ok({"route", "add", "10.9.0.0/16", "dev", "qntun0"});
  for (const char* address :
       {"198.51.100.7", "203.0.113.9", "192.0.2.55", "10.1.9.9", "10.1.2.3", "10.9.1.1"}) {
    SCOPED_TRACE(address);
    std::optional<Egress> got;
    std::string dev;
    inside([&] {
      got = route_get(ip(address));
      char name[IF_NAMESIZE] = {};
      // The name is resolved in the client namespace, where the index is valid. If this fails dev
      // stays empty, and the search for it in the oracle's output fails too.
      if (got && if_indextoname(got->if_index, name) != nullptr) {
        dev = name;
      }
    });
    ASSERT_TRUE(got);
    const std::string oracle = ip_out({"-j", "route", "get", address});
    EXPECT_NE(oracle.find(fmt::format("\"dev\":\"{}\"", dev)), std::string::npos) << oracle;
    // Checked both ways: a gateway must be the kernel's own, and a missing one must be missing
    // there as well.
    if (got->gateway) {
      EXPECT_NE(oracle.find(fmt::format("\"gateway\":\"{}\"", *got->gateway)), std::string::npos)
          << oracle;
    } else {
      EXPECT_EQ(oracle.find("\"gateway\""), std::string::npos) << oracle;
    }
  }
  std::optional<Egress> none;
  ip_ok({"route", "del", "default", "dev", "ph0"});
  ip_ok({"route", "del", "default", "dev", "ph1"});
  inside([&] { none = route_get(ip("192.0.2.55")); });
  EXPECT_EQ(none, std::nullopt);
}

TEST_F(RoutesNetns, InstallJournalsEachAddedRouteAndRollbackRemovesThem) {
  // A stale host route through the other interface, and one already in place.
  ip_ok({"route", "add", "203.0.113.5/32", "via", "198.51.100.1", "dev", "ph0"});
  // This route has a gateway while the node's spec below has none. It still counts as present,
  // since a spec without a gateway accepts any on the same interface.
  ip_ok({"route", "add", "203.0.113.6/32", "via", "203.0.113.1", "dev", "ph1"});
  const auto v4 = [](const char* t) { return *parse_ipv4(t); };
  const std::vector<NodeRoute> nodes = {
      {v4("203.0.113.5"), Egress{ph1_, std::nullopt}},
      {v4("203.0.113.6"), Egress{ph1_, std::nullopt}},
      {v4("192.0.2.80"), Egress{ph0_, ip("198.51.100.1")}},
  };
  // Three node routes come first in the order given, then two IPv4 halves and two IPv6 halves,
  // seven in all. Index 1 is therefore the route already in place.
  const std::vector<RouteSpec> plan = plan_routes(tun_, nodes, true, std::nullopt);
  ASSERT_EQ(plan.size(), 7u);
  TempDir dir;
  log::Capture capture(log::Level::Debug);
  inside([&] {
    auto journal = Journal::create(dir.path());
    ASSERT_TRUE(journal);
    EXPECT_EQ(find_split_default_route(), std::nullopt);
    auto added = install_routes(*journal, plan);
    ASSERT_TRUE(added) << fmt::format("{:#}", added.error());
    // plan[1] is left out: a route that was there before is neither reported as added nor
    // journaled, so rollback can't remove it.
    const std::vector<RouteSpec> want = {plan[0], plan[2], plan[3], plan[4], plan[5], plan[6]};
    EXPECT_EQ(*added, want);
    ASSERT_EQ(journal->entries().size(), want.size());
    // Entries follow the order of installation, and the destination is stored as text without its
    // prefix.
    for (std::size_t i = 0; i < want.size(); ++i) {
      const auto* entry = std::get_if<undo::Route>(&journal->entries()[i]);
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->dest, format_ip(want[i].dest));
      EXPECT_EQ(entry->prefix, want[i].prefix);
      EXPECT_EQ(entry->if_index, want[i].if_index);
      EXPECT_EQ(entry->gateway.has_value(), want[i].gateway.has_value());
    }
    EXPECT_EQ(find_split_default_route(), tun_);
    EXPECT_TRUE(missing_routes(plan).empty());
    // Rollback is called on an rvalue, so the journal is used up here and must not be read
    // afterwards.
    EXPECT_EQ(std::move(*journal).rollback(), 0u);
    // Exactly the added routes are missing again; plan[1] is still found because rollback left it
    // alone.
    EXPECT_EQ(missing_routes(plan), want);
  });
  EXPECT_TRUE(
      capture.contains("qn_net::routes", "route 203.0.113.6/32 already present, not touching it"));
  EXPECT_TRUE(capture.contains(
      "qn_net::routes",
      fmt::format("replacing stale route 203.0.113.5/32 (if#Some({}) gw Some(198.51.100.1)) "
                  "with if#{} gw None",
                  ph0_, ph1_)));
  EXPECT_TRUE(
      capture.contains("qn_net::routes", fmt::format("route add 0.0.0.0/1 if#{} gw None", tun_)));
  // The present route stays, the stale one is not brought back, nothing else is left.
  EXPECT_NE(shown("203.0.113.6").find("\"dev\":\"ph1\""), std::string::npos);
  EXPECT_EQ(shown("203.0.113.5"), "");
  EXPECT_EQ(shown("0.0.0.0/1"), "");
  EXPECT_EQ(shown("192.0.2.80"), "");
  EXPECT_EQ(shown("8000::/1", "-6"), "");
  // A completed rollback also removes the state file, leaving nothing for a later recovery to
  // undo.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "netstate.json"));
}

TEST_F(RoutesNetns, InstallShowsTheRoutesToTheKernelAsPlanned) {
  const std::vector<NodeRoute> nodes = {
      {*parse_ipv4("192.0.2.80"), Egress{ph0_, ip("198.51.100.1")}}};
  TempDir dir;
  // The journal goes out of scope without a rollback, so the routes stay in the kernel for the
  // checks below and the directory keeps what recover_journal needs.
  inside([&] {
    auto journal = Journal::create(dir.path());
    ASSERT_TRUE(journal);
    ASSERT_TRUE(install_routes(*journal, plan_routes(tun_, nodes, true, std::nullopt)));
  });
  EXPECT_NE(shown("192.0.2.80").find(R"("gateway":"198.51.100.1","dev":"ph0")"), std::string::npos)
      << shown("192.0.2.80");
  for (const char* dest : {"0.0.0.0/1", "128.0.0.0/1"}) {
    const std::string route = shown(dest);
    EXPECT_NE(route.find(R"("dev":"qntun0","protocol":"static","scope":"link")"), std::string::npos)
        << route;
    // No metric is requested, and ip prints none for an IPv4 route of metric 0.
    EXPECT_EQ(route.find("metric"), std::string::npos) << route;
  }
  // Only the device is compared for IPv6, where the kernel assigns metric 1024 if none is given.
  EXPECT_NE(shown("8000::/1", "-6").find(R"("dev":"qntun0")"), std::string::npos);
  EXPECT_NE(shown("::/1", "-6").find(R"("dev":"qntun0")"), std::string::npos);
  // A second add of the same route is refused by the kernel as a duplicate.
  std::string duplicate;
  inside([&] {
    auto again = add_route(ip("0.0.0.0"), 1, std::nullopt, tun_);
    duplicate = again ? "" : fmt::format("{:#}", again.error());
  });
  EXPECT_EQ(duplicate, "File exists (os error 17)");
  // Recovery works from the directory alone, without the Journal object that recorded the routes.
  inside([&] { EXPECT_TRUE(recover_journal(dir.path())); });
  EXPECT_EQ(shown("0.0.0.0/1"), "");
}

TEST_F(RoutesNetns, FailedAddsWithdrawTheirEntry) {
  // With IPv6 disabled on qntun0 the kernel refuses ::/1 through it, while IPv4 routes still work.
  ASSERT_EQ(net_->client.run({"sysctl", "-q", "-w", "net.ipv6.conf.qntun0.disable_ipv6=1"}).status,
            0);
  TempDir dir;
  log::Capture capture(log::Level::Warn);
  inside([&] {
    auto journal = Journal::create(dir.path());
    ASSERT_TRUE(journal);
    // The fifth value decides what a failed add does: false logs it and goes on, true ends the
    // install with an error.
    const std::vector<RouteSpec> v6_fails = {
        {tun_, 1, std::nullopt, ip("::"), false, false},
        {tun_, 1, std::nullopt, ip("128.0.0.0"), true, false},
    };
    auto added = install_routes(*journal, v6_fails);
    ASSERT_TRUE(added) << fmt::format("{:#}", added.error());
    EXPECT_EQ(*added, std::vector<RouteSpec>{v6_fails[1]});
    EXPECT_EQ(journal->entries().size(), 1u);

    // The first route succeeds, the second fails because qndown is down, and the third is not
    // journaled.
    const std::vector<RouteSpec> link_down = {
        {ph0_, 32, ip("198.51.100.1"), ip("192.0.2.80"), false, false},
        {down_, 1, std::nullopt, ip("0.0.0.0"), true, false},
        {tun_, 1, std::nullopt, ip("0.0.0.0"), true, false},
    };
    auto failed = install_routes(*journal, link_down);
    ASSERT_FALSE(failed);
    EXPECT_EQ(fmt::format("{:#}", failed.error()),
              "add route 0.0.0.0/1: Network is down (os error 100)");
    // Earlier routes stay, journaled, for the caller's rollback.
    ASSERT_EQ(journal->entries().size(), 2u);
    EXPECT_EQ(std::get<undo::Route>(journal->entries()[1]).dest, "192.0.2.80");
    EXPECT_EQ(std::move(*journal).rollback(), 0u);
  });
  EXPECT_TRUE(capture.contains("qn_net::routes", "route ::/1 not added: "));
  EXPECT_TRUE(capture.contains("qn_net::routes", "(continuing)"));
  EXPECT_EQ(shown("192.0.2.80"), "");
  EXPECT_EQ(shown("128.0.0.0/1"), "");
}

TEST_F(RoutesNetns, DeleteRouteTable) {
  ip_ok({"route", "add", "192.0.2.0/24", "via", "198.51.100.1", "dev", "ph0"});
  ip_ok({"route", "add", "192.0.2.64/26", "dev", "ph1"});
  ip_ok({"route", "add", "192.0.2.128/26", "dev", "ph1"});
  struct Case {
    const char* name;
    std::string dest;
    std::uint8_t prefix;
    std::optional<std::string> gateway;
    bool with_index;
    bool scoped;
    std::string error;  // empty: success
    std::string gone;   // shown() of it must be empty afterwards
    std::string kept;
  };
  const Case cases[] = {
      {"route gone: nothing to delete", "192.0.2.192", 26, {}, true, false, "", "", ""},
      {"scoped stays", "192.0.2.64", 26, {}, true, true, "", "", "192.0.2.64/26"},
      {"listed on that interface", "192.0.2.64", 26, {}, true, false, "", "192.0.2.64/26", ""},
      {"without an index, exactly as given", "192.0.2.0", 24, "198.51.100.1", false, false, "",
       "192.0.2.0/24", "192.0.2.128/26"},
      {"without an index, absent",
       "192.0.2.0",
       24,
       {},
       false,
       false,
       "delete route 192.0.2.0/24: No such process (os error 3)",
       "",
       ""},
      {"bad destination", "192.0.2", 24, {}, false, false, "journal route destination", "", ""},
      {"bad prefix", "192.0.2.0", 33, {}, false, false, "bad prefix", "", ""},
      {"bad gateway", "192.0.2.0", 24, "x", false, false, "journal route gateway", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    inside([&] {
      auto deleted = delete_route(c.dest, c.prefix, c.gateway,
                                  c.with_index ? std::optional(ph1_) : std::nullopt, c.scoped);
      error = deleted ? "" : fmt::format("{:#}", deleted.error());
    });
    EXPECT_EQ(error, c.error);
    if (!c.gone.empty()) {
      EXPECT_EQ(shown(c.gone), "");
    }
    if (!c.kept.empty()) {
      EXPECT_NE(shown(c.kept), "");
    }
  }
}

TEST_F(RoutesNetns, PathProbeFailsOnceThePhysicalLinkIsDown) {
  const std::vector<asio::ip::address_v4> nodes = {*parse_ipv4("192.0.2.80"),
                                                   *parse_ipv4("203.0.113.1")};
  // Each flag starts as the opposite of what is expected, so a probe that never ran would fail the
  // test.
  bool up = false, down = true, no_nodes = true;
  inside([&] { up = path_probe(ph0_, nodes); });
  ip_ok({"link", "set", "ph0", "down"});
  inside([&] {
    down = path_probe(ph0_, nodes);
    no_nodes = path_probe(ph0_, {});
  });
  EXPECT_TRUE(up);
  EXPECT_FALSE(down);
  EXPECT_FALSE(no_nodes);
}

}  // namespace
}  // namespace qn::net
