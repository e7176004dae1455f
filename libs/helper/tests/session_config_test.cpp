// A start's parameters turned into a session configuration, or refused.

#include "helper/session_config.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/build_info.hpp"
#include "base/ip_text.hpp"

namespace qn::helper {
namespace {

using namespace std::chrono_literals;

// A set of parameters that is accepted as it stands, so a test that changes one field knows what
// caused the outcome. Neither DNS servers, a probe nor an MTU are set here, which leaves those at
// their StartParams defaults.
engine::StartParams valid_params() {
  engine::StartParams p;
  p.server = "node.example";
  p.port = 8443;
  p.uuid = "0a1b2c3d-0000-4000-8000-00000000cafe";
  p.sni = "www.example";
  p.public_key = std::string(43, 'A');
  p.short_id = "0123abcd";
  return p;
}

// Addresses are compared as text, so expectations can be written as literals and a mismatch prints
// readably.
std::vector<std::string> texts_of(const std::vector<asio::ip::address>& addresses) {
  std::vector<std::string> out;
  for (const auto& a : addresses) {
    out.push_back(format_ip(a));
  }
  return out;
}

TEST(BuildSessionConfig, RefusedParametersGiveTheirText) {
  struct Case {
    const char* name;
    std::function<void(engine::StartParams&)> change;
    const char* want;
  };
  const Case cases[] = {
      {"validation first", [](auto& p) { p.server = ""; }, "bad server"},
      {"validation of the mtu", [](auto& p) { p.mtu = 100; }, "bad mtu"},
      {"validation before decoding",
       [](auto& p) {
         // Two faults at once: this uuid has 36 characters but no dashes, and the probe path lacks
         // its slash. The path's error has to win, because validation runs before the uuid is
         // decoded. The next case shows that a dashless uuid alone passes validation and fails in
         // decoding.
         p.uuid = std::string(36, '0');
         p.probe = engine::ProbeSpec{"probe.example", 80, "no slash"};
       },
       "bad probe path"},
      {"uuid without dashes", [](auto& p) { p.uuid = std::string(36, 'a'); },
       "bad server config: Uuid"},
      {"key of the wrong length", [](auto& p) { p.public_key = "AAAA"; },
       "bad server config: PublicKey"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh parameters for each case keep one case's change from reaching the next.
    engine::StartParams params = valid_params();
    c.change(params);
    const auto config = build_session_config(params, {});
    ASSERT_FALSE(config);
    EXPECT_EQ(fmt::format("{:#}", config.error()), c.want);
  }
}

TEST(BuildSessionConfig, NodeHostSettingsAndRules) {
  engine::StartParams params = valid_params();
  params.mtu = 1280;
  params.routing.direct_suffixes = {"ru"};
  params.routing.always_direct = {"bank.example"};
  params.routing.adblock = true;
  const auto config = build_session_config(params, {"ads.example"});
  ASSERT_TRUE(config) << fmt::format("{:#}", config.error());
  EXPECT_EQ(config->node.server, "node.example");
  EXPECT_EQ(config->node.port, 8443);
  EXPECT_EQ(config->node.sni, "www.example");
  // The flow is not among the parameters set above; the builder supplies it.
  EXPECT_EQ(config->node.flow, "xtls-rprx-vision");
  // Hex text becomes bytes: the uuid starts with "0a", giving 0x0a, and the eight digits of
  // "0123abcd" give four bytes.
  EXPECT_EQ(config->node.uuid[0], 0x0a);
  EXPECT_EQ(config->node.short_id, (Bytes{0x01, 0x23, 0xab, 0xcd}));
  EXPECT_EQ(config->net.mtu, 1280);
  // Only the MTU was asked for, so the interface name must still be the one a default NetConfig
  // has.
  EXPECT_EQ(config->net.tun_name, net::NetConfig{}.tun_name);
  EXPECT_EQ(config->rules.suffixes, std::vector<std::string>{"ru"});
  EXPECT_EQ(config->rules.exact, std::vector<std::string>{"bank.example"});
  EXPECT_EQ(config->rules.adblock, std::vector<std::string>{"ads.example"});
}

// Entries that do not parse are dropped one by one, and the rest keep their order: three entries
// with one host name among them leave two servers. The defaults stay only when nothing parses, be
// it an empty list, words alone or addresses with a space around them.
TEST(BuildSessionConfig, DnsServersReplacedOnlyByWhatParses) {
  // Taken from NetConfig itself, so a change of its defaults does not break the cases below.
  const std::vector<std::string> defaults = texts_of(net::NetConfig{}.dns_servers);
  struct Case {
    const char* name;
    std::vector<std::string> dns;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"addresses among words",
       {"9.9.9.9", "dns.example", "2001:db8::53"},
       {"9.9.9.9", "2001:db8::53"}},
      {"the start's default", engine::default_dns(), {"1.1.1.1", "1.0.0.1"}},
      {"words only", {"dns.example", "localhost"}, defaults},
      {"no trimming", {" 9.9.9.9", "9.9.9.9 "}, defaults},
      {"empty list", {}, defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::StartParams params = valid_params();
    params.dns = c.dns;
    const auto config = build_session_config(params, {});
    ASSERT_TRUE(config);
    EXPECT_EQ(texts_of(config->net.dns_servers), c.want);
  }
}

// Without a probe in the parameters the configuration still gets one, aimed at the API host on
// port 80. A given probe replaces host, port and path, while the timeout is 8 seconds either way.
TEST(BuildSessionConfig, ProbeGivenOrTheApiHost) {
  engine::StartParams params = valid_params();
  auto config = build_session_config(params, {});
  ASSERT_TRUE(config);
  ASSERT_TRUE(config->probe);
  EXPECT_EQ(config->probe->host, api_primary_host);
  EXPECT_EQ(config->probe->port, 80);
  EXPECT_EQ(config->probe->path, "/api/v1/ping/");
  EXPECT_EQ(config->probe->timeout, 8s);

  params.probe = engine::ProbeSpec{"probe.example", 8080, "/health"};
  config = build_session_config(params, {});
  ASSERT_TRUE(config);
  ASSERT_TRUE(config->probe);
  EXPECT_EQ(config->probe->host, "probe.example");
  EXPECT_EQ(config->probe->port, 8080);
  EXPECT_EQ(config->probe->path, "/health");
  EXPECT_EQ(config->probe->timeout, 8s);
}

}  // namespace
}  // namespace qn::helper
