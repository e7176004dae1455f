// The whole road of UDP flows: applications in one namespace send datagrams
// through the engine's TUN to a UDP echo and a DNS server in another, directly over
// the veth or through the test node's mux.

#include <gtest/gtest.h>
#include <signal.h>

#include "support/whole_road_test.hpp"

namespace qn::engine::test {
namespace {

using namespace std::chrono_literals;

// One UDP socket for its whole life, so every line shares one flow: each line of
// its input is a payload, sent again until the echo answers it, and the answer
// printed ("no answer" after 20 s).
constexpr const char* kUdpClient = R"(
import socket, sys
host, port = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.5)

def exchange(payload):
    for _ in range(40):
        s.sendto(payload, (host, port))
        try:
            while True:
                d = s.recv(65535)
                if d.split(b" from ")[0] == payload:
                    return d.decode()
        except socket.timeout:
            pass
    return "no answer"

while True:
    line = sys.stdin.readline()
    if not line:
        break
    print(exchange(line.strip().encode()), flush=True)
)";

constexpr const char* kDnsName = "probe.test";
constexpr const char* kDnsAnswer = "192.0.2.7";
// Where the servers see the datagrams come from.
constexpr const char* kFromApp = "198.51.100.2";   // direct, over the veth
constexpr const char* kFromNode = "203.0.113.10";  // the node, on srv's own loopback

class UdpRoad : public WholeRoadTest {
 protected:
  // dnsmasq in srv with one record and no upstream; its log names each query's
  // source.
  void start_dns() {
    std::vector<std::string> argv = road_->srv().exec_prefix();
    argv.insert(
        argv.end(),
        {"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
         "--pid-file=", "--log-facility=-", "--log-queries", "--user=nobody", "--group=nogroup",
         "--bind-interfaces", fmt::format("--listen-address={}", kServerAddress),
         fmt::format("--address=/{}/{}", kDnsName, kDnsAnswer)});
    auto dns = qn::test::Process::spawn(std::move(argv));
    ASSERT_TRUE(dns) << fmt::format("{:#}", dns.error());
    dns_.emplace(std::move(*dns));
    ASSERT_TRUE(dns_->read_until(
        [](std::string_view out) { return out.find("started, version") != out.npos; }, 20s))
        << dns_->output();
  }

  // dig in app, trying again each second until answered.
  std::string dig() {
    const auto r = road_->app().run(
        {"dig", "+short", "+tries=20", "+time=1", fmt::format("@{}", kServerAddress), kDnsName});
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }

  qn::test::Process udp_client() {
    std::vector<std::string> argv = road_->app().exec_prefix();
    argv.insert(argv.end(), {qn::test::kPython, "-c", kUdpClient, kServerAddress,
                             std::to_string(kUdpEchoPort)});
    auto p = qn::test::Process::spawn(std::move(argv));
    EXPECT_TRUE(p) << fmt::format("{:#}", p.error());
    return std::move(*p);
  }

  // The echo's answer to `payload` sent on `client`'s flow: where the echo saw it
  // come from, "ADDR:PORT".
  std::string echo_source(qn::test::Process& client, const std::string& payload) {
    EXPECT_TRUE(client.write_input(as_bytes(payload + "\n")));
    const std::string answer = payload + " from ";
    EXPECT_TRUE(client.read_until(
        [&](std::string_view out) {
          const auto at = out.find(answer);
          return at != out.npos && out.find('\n', at) != out.npos;
        },
        30s))
        << client.output() << "\nharness:\n"
        << log() << "\nnode:\n"
        << road_->node().output();
    const std::string out = client.output();
    const auto at = out.find(answer);
    if (at == std::string::npos) {
      return "no answer";
    }
    const auto begin = at + answer.size();
    return out.substr(begin, out.find('\n', begin) - begin);
  }

  // Asks the harness for its counters until a fresh line shows `want` UDP flows.
  bool udp_flows_reach(std::uint64_t want, std::chrono::seconds deadline = 20s) {
    const std::string text = fmt::format("udp_flows={} ", want);
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      const std::size_t seen = road_->harness().output().size();
      ::kill(road_->harness().pid(), SIGUSR1);
      if (road_->harness().read_until(
              [&](std::string_view out) { return out.substr(seen).find(text) != out.npos; },
              200ms)) {
        return true;
      }
    }
    return false;
  }

  // The harness's UDP flow count now, or none when it does not answer.
  std::optional<std::uint64_t> udp_flows() {
    const std::size_t seen = road_->harness().output().size();
    ::kill(road_->harness().pid(), SIGUSR1);
    constexpr std::string_view kField = "udp_flows=";
    // The line is whole once the field after it shows.
    if (!road_->harness().read_until(
            [&](std::string_view out) {
              return out.substr(seen).find("tcp_accepted=") != out.npos;
            },
            5s)) {
      return std::nullopt;
    }
    const std::string fresh = road_->harness().output().substr(seen);
    const auto at = fresh.find(kField);
    if (at == std::string::npos) {
      return std::nullopt;
    }
    return std::stoull(fresh.substr(at + kField.size()));
  }

  std::optional<qn::test::Process> dns_;
};

struct UdpRoadCase {
  const char* name;
  std::vector<std::string> flags;
  const char* seen_from;
  bool through_node;
};

void PrintTo(const UdpRoadCase& c, std::ostream* os) { *os << c.name; }

class UdpRoads : public UdpRoad, public ::testing::WithParamInterface<UdpRoadCase> {};

TEST_P(UdpRoads, EchoAndDnsAnswerAndTheDnsFlowGoesFirst) {
  const UdpRoadCase& road = GetParam();
  start(road.flags);
  start_dns();
  auto client = udp_client();
  const std::string echoed = echo_source(client, "ping");
  EXPECT_TRUE(echoed.starts_with(fmt::format("{}:", road.seen_from))) << echoed;
  EXPECT_EQ(dig(), fmt::format("{}\n", kDnsAnswer));
  EXPECT_NE(dns_->output().find(fmt::format("query[A] {} from {}", kDnsName, road.seen_from)),
            std::string::npos)
      << dns_->output();

  const std::string node = road_->node().output();
  if (road.through_node) {
    EXPECT_NE(node.find(fmt::format("udp to {}:{}", kServerAddress, kUdpEchoPort)),
              std::string::npos)
        << node;
    EXPECT_NE(node.find(fmt::format("udp to {}:53", kServerAddress)), std::string::npos) << node;
    EXPECT_EQ(count_of(node, "vless: mux"), 1u) << "both flows share one mux connection";
  } else {
    EXPECT_EQ(node.find("vless:"), std::string::npos) << node;
  }

  // The echo flow lives a minute; the query's, to port 53, only five seconds.
  const auto flows = udp_flows();
  ASSERT_TRUE(flows);
  EXPECT_GE(*flows, 2u) << log();
  EXPECT_TRUE(udp_flows_reach(1)) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Roads, UdpRoads,
    ::testing::Values(UdpRoadCase{"Direct", {"--direct-cidr", "203.0.113.10/32"}, kFromApp, false},
                      UdpRoadCase{"Proxy", {}, kFromNode, true}),
    [](const ::testing::TestParamInfo<UdpRoadCase>& info) { return std::string(info.param.name); });

TEST_F(UdpRoad, RuleChangeReopensOnlyTheFlowsWhoseRouteMoved) {
  start({});
  auto client = udp_client();
  std::string source = echo_source(client, "p0");
  ASSERT_TRUE(source.starts_with(fmt::format("{}:", kFromNode))) << source;

  struct Step {
    const char* rules;  // the new rule set, a line for the harness's input
    const char* seen_from;
    bool kept;  // the same flow: the same socket at the echo
  };
  const Step steps[] = {
      {"--direct-cidr 192.0.2.0/24", kFromNode, true},
      {"--direct-cidr 203.0.113.10/32", kFromApp, false},
      {"--direct-cidr 203.0.113.0/24 --direct-suffix example.com", kFromApp, true},
      {"", kFromNode, false},
  };
  std::size_t replaced = 0;
  std::size_t moved = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.rules);
    ASSERT_TRUE(road_->harness().write_input(as_bytes(fmt::format("{}\n", step.rules))));
    ASSERT_TRUE(road_->harness_says("router replaced\n", ++replaced)) << log();
    const std::string now = echo_source(client, fmt::format("p{}", replaced));
    EXPECT_TRUE(now.starts_with(fmt::format("{}:", step.seen_from))) << now;
    if (step.kept) {
      EXPECT_EQ(now, source);
    } else {
      ++moved;
      EXPECT_TRUE(road_->harness_says("rerouted 0 tcp + 1 udp flow(s) after routing change", moved))
          << log();
    }
    source = now;
  }
  EXPECT_EQ(count_of(log(), "rerouted "), moved) << "a kept flow is not rerouted";
  EXPECT_EQ(
      count_of(road_->node().output(), fmt::format("udp to {}:{}", kServerAddress, kUdpEchoPort)),
      2u)
      << "one sub-stream before the move to Direct, one after the move back";
}

}  // namespace
}  // namespace qn::engine::test
