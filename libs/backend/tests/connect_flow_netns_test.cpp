// The whole back end on the real tunnel side: the helper-backed controller launches
// the built quorvanet as its helper on a node road's private host, and the test API
// server hands out the road's node. The probe goes through the node to the
// gateway's web server under the build's API host name.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/records/catalogue.hpp"
#include "base/build_info.hpp"
#include "base/file.hpp"
#include "base/json/codec.hpp"
#include "store/cache.hpp"
#include "support/backend_harness.hpp"
#include "support/road_helper.hpp"
#include "tests/fixtures/netns.hpp"
#include "tests/fixtures/node_road.hpp"

namespace qn::backend {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qn::test::ScriptedReply;

constexpr const char* kNode = "10.77.0.2";
// On the gateway's loopback, with nothing listening: its start is refused.
constexpr const char* kDeadServer = "10.77.0.9";
constexpr auto kRealWait = 60s;
constexpr auto kPingAnswer = 2s;
constexpr std::string_view kNoAnswer =
    "protected ping got no answer from the helper; latencies unknown";

const BackendEvent connecting = event::ConnectionState{connection::Connecting{}};
const BackendEvent disconnected = event::ConnectionState{connection::Disconnected{}};
const BackendEvent status = event::ServiceStatus{std::nullopt, false, false};
const BackendEvent trying_next = event::Notice{toast::TryingNext{}};
const BackendEvent connected_de = event::ConnectionState{connection::Connected{"DE", kNode}};

api::Server server(std::int64_t id, std::string host, std::optional<std::uint16_t> port,
                   std::string country) {
  api::Server s;
  s.id = id;
  s.hostname = std::move(host);
  s.port = port;
  s.country = std::move(country);
  return s;
}

class ConnectFlowNetns : public test::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (auto reason = qn::test::Netns::skip_reason()) {
      GTEST_SKIP() << *reason;
    }
    qn::test::NodeRoadOptions road;
    road.more_gateway_addresses = {fmt::format("{}/32", kDeadServer)};
    road.node_hosts = {fmt::format("{}=10.77.0.1", api_primary_host)};
    road_.emplace(QN_TEST_NODE_PROGRAM, road);
    ASSERT_TRUE(road_->ready());
    helper_.emplace(*road_, road_->dir(), QUORVANET_PROGRAM);

    env.erase("QUORVANET_MOCK");
    env["QUORVANET_NO_SERVICE"] = "1";
    options.helper_program = helper_->program();
    // Real starts take their time; usage.json is written only by the flow's ends.
    options.timings.attempt = 30s;
    options.timings.ping_answer = kPingAnswer;
    options.timings.usage_save = 10min;
    a_->script("/v1/connect?country=DE", {connect_reply({kDeadServer, kNode})});
  }

  // Every helper ends with the back end.
  void TearDown() override {
    EXPECT_TRUE(stop(30s));
    if (helper_) {
      for (const pid_t pid : helper_->launches()) {
        EXPECT_TRUE(test::ends_within(pid, 20s)) << "helper " << pid << " still runs\n"
                                                 << helper_->logs();
      }
    }
    BackendTest::TearDown();
  }

  ScriptedReply connect_reply(std::vector<std::string> hosts) const {
    api::ConnectResponse record;
    record.vless_uuid = qn::test::kRoadUuid;
    record.country = "DE";
    for (auto& host : hosts) {
      api::ConnectServer server;
      server.hostname = std::move(host);
      server.vless_config.public_key = road_->public_key();
      server.vless_config.short_id = qn::test::kRoadShortId;
      server.vless_config.sni = "www.example.com";
      record.servers.push_back(std::move(server));
    }
    return ScriptedReply::ok(json::to_text(record));
  }

  // The flow's events; the traffic reports are kept aside in `totals_`.
  test::EventFilter flow_events() {
    return [this](const BackendEvent& e) {
      if (const auto* totals = std::get_if<event::UsageTotals>(&e)) {
        totals_ = *totals;
        return false;
      }
      return true;
    };
  }

  ::testing::AssertionResult expect(const std::vector<BackendEvent>& want,
                                    std::chrono::milliseconds wait = kRealWait) {
    auto seen = tap.expect_events(want, wait, flow_events());
    if (!seen) {
      seen << "\n" << helper_->logs();
    }
    return seen;
  }

  // Until a traffic report has counted at least `down` and `up` bytes in total.
  bool totals_reach(std::uint64_t down, std::uint64_t up) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    const auto keep = flow_events();
    while (totals_.usage.total_down < down || totals_.usage.total_up < up) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      // Only the reports come now; each lands in `totals_` on the way.
      if (auto other = tap.next(1s, keep)) {
        ADD_FAILURE() << "unexpected " << test::event_text(*other);
      }
    }
    return true;
  }

  // The client's routes and resolver file: what a tunnel changes.
  std::vector<std::string> host_state() const {
    return {road_->net().client.run({"ip", "-j", "route", "show", "table", "all"}).out,
            read_file(road_->host().resolv_conf()).value_or("")};
  }

  std::string fetch_through_tunnel() const {
    return road_->net().client.run({"curl", "-s", "--max-time", "20", "http://10.77.0.1/"}).out;
  }

  std::optional<qn::test::NodeRoad> road_;
  std::optional<test::RoadHelper> helper_;
  event::UsageTotals totals_;
};

TEST_F(ConnectFlowNetns, FailsOverToTheNodeCountsTrafficMeasuresAndSurvivesAKilledHelper) {
  const auto before = host_state();
  start();
  ASSERT_TRUE(expect({status}));

  send(command::Connect{{"DE"}, {}});
  ASSERT_TRUE(expect({connecting, status, trying_next, connected_de}));
  EXPECT_TRUE(capture.contains(backend_log_target, "trying server 1/2 10.77.0.9 (DE)"));
  EXPECT_TRUE(capture.contains(backend_log_target, "trying server 2/2 10.77.0.2 (DE)"));

  const auto counted = totals_.usage;
  EXPECT_TRUE(fetch_through_tunnel().starts_with("peer 10.77.0.")) << "not through the node";
  // An HTTP exchange each way, however the tunnel side counts its packets.
  EXPECT_TRUE(totals_reach(counted.total_down + 100, counted.total_up + 60))
      << "total " << totals_.usage.total_down << "/" << totals_.usage.total_up;

  // Latencies through the tunnel side: one server per online country, on 443
  // when it names no port.
  api::ServerListResponse catalogue;
  catalogue.servers = {server(1, kNode, std::nullopt, "DE"), server(2, kDeadServer, 443, "NL"),
                       server(3, kNode, std::nullopt, "FR")};
  catalogue.servers.back().status = "offline";
  a_->script("/v1/servers", {ScriptedReply::ok(json::to_text(catalogue))});
  send(command::PingServers{true});
  ASSERT_TRUE(expect({event::PingBusy{true}}));
  auto measured = tap.next(kRealWait, flow_events());
  ASSERT_TRUE(measured && std::holds_alternative<event::PingResults>(*measured))
      << (measured ? test::event_text(*measured) : "nothing");
  const auto& latencies = std::get<event::PingResults>(*measured).latencies;
  EXPECT_EQ(latencies.size(), 2u);
  ASSERT_TRUE(latencies.contains("DE") && latencies.at("DE"));
  EXPECT_GE(*latencies.at("DE"), 1u);
  EXPECT_EQ(latencies.at("NL"), std::nullopt);
  EXPECT_TRUE(expect({event::PingBusy{false}}));

  const auto launched = helper_->launches();
  ASSERT_EQ(launched.size(), 1u);
  ASSERT_EQ(::kill(launched[0], SIGSTOP), 0);
  const auto asked = std::chrono::steady_clock::now();
  send(command::PingServers{true});
  EXPECT_TRUE(expect({event::PingBusy{true},
                      event::PingResults{{{"DE", std::nullopt}, {"NL", std::nullopt}}},
                      event::PingBusy{false}}));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, kPingAnswer);
  EXPECT_TRUE(capture.contains(backend_log_target, kNoAnswer));
  ::kill(launched[0], SIGCONT);

  // The helper dies under the tunnel; a new Connect launches another.
  ASSERT_EQ(::kill(launched[0], SIGKILL), 0);
  ASSERT_TRUE(expect({disconnected, event::Notice{toast::ConnectFailed{"tunnel service exited"}}}));
  EXPECT_TRUE(fs::exists(cache_path("usage.json")));
  send(command::Connect{{"DE"}, {}});
  ASSERT_TRUE(expect({connecting, status, trying_next, connected_de}));
  EXPECT_EQ(helper_->launches().size(), 2u);
  const auto recounted = totals_.usage;
  EXPECT_TRUE(fetch_through_tunnel().starts_with("peer 10.77.0.")) << "not through the node";
  EXPECT_TRUE(totals_reach(recounted.total_down + 100, recounted.total_up + 60));

  // Closing: the helper is stopped, then told to end, and the record saved last.
  const auto calls_before = controller_calls->calls().size();
  ASSERT_TRUE(stop(30s));
  const auto calls = controller_calls->calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(calls_before),
                                     calls.end()),
            (std::vector<std::string>{"disconnect", "shutdown"}));
  EXPECT_TRUE(test::ends_within(helper_->launches().back(), 20s)) << helper_->logs();
  const auto saved = store::read_cache<api::Usage>(cache_.path(), "usage.json");
  ASSERT_TRUE(saved);
  EXPECT_GE(saved->total_down, totals_.usage.total_down);
  EXPECT_GE(saved->total_up, totals_.usage.total_up);
  EXPECT_EQ(host_state(), before) << helper_->logs();
  EXPECT_TRUE(fs::is_empty(runtime_.path())) << "token or socket left";
}

TEST_F(ConnectFlowNetns, AnotherVpnOnASplitHalfEndsTheFlowAtItsFirstServer) {
  // Another VPN's link, born in the client namespace (no dummy links in this kernel).
  const auto& client = road_->net().client;
  ASSERT_TRUE(client.add_veth("othervpn0", road_->net().gateway, "othervpn1"));
  ASSERT_TRUE(qn::test::run_all(road_->net().gateway, {{"ip", "link", "set", "othervpn1", "up"}}));
  ASSERT_TRUE(qn::test::run_all(client, {{"ip", "link", "set", "othervpn0", "up"},
                                         {"ip", "route", "add", "0.0.0.0/1", "dev", "othervpn0"}}));
  const auto ifindex = client.run({"cat", "/sys/class/net/othervpn0/ifindex"}).out;
  ASSERT_FALSE(ifindex.empty());
  const std::string other = ifindex.substr(0, ifindex.find('\n'));
  a_->script("/v1/connect?country=DE", {connect_reply({kNode, kDeadServer})});
  start();
  ASSERT_TRUE(expect({status}));

  send(command::Connect{{"DE", "NL"}, {}});
  EXPECT_TRUE(expect({connecting, status, event::Notice{toast::OtherVpn{other}}, disconnected}));
  std::vector<std::string> starts;
  for (const auto& call : controller_calls->calls()) {
    if (call.starts_with("connect ")) {
      starts.push_back(call);
    }
  }
  EXPECT_EQ(starts, std::vector<std::string>{fmt::format("connect {}", kNode)});
  EXPECT_TRUE(capture.contains(
      backend_log_target, fmt::format("server {} failed: Some(\"other-vpn:{}\")", kNode, other)));
}

}  // namespace
}  // namespace qn::backend
