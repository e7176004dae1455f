// Network settings and the session errors callers tell apart by text.

#include "net/config.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace qn::net {
namespace {

TEST(NetConfig, Defaults) {
  const NetConfig c;
  EXPECT_EQ(c.tun_name, "qntun0");
  ASSERT_EQ(c.dns_servers.size(), 1u);
  EXPECT_EQ(c.dns_servers[0].to_string(), "1.1.1.1");
  EXPECT_EQ(c.state_dir, "/run/quorvanet");
  EXPECT_EQ(c.tun_ipv4.to_string(), "10.8.0.2");
  EXPECT_EQ(c.mtu, 1400);
  EXPECT_TRUE(c.ipv6);
  EXPECT_EQ(c.dns_mode, 0);
}

TEST(SessionError, TextsAndDebugForms) {
  struct Case {
    SessionError error;
    const char* text;
    const char* debug;
  };
  const Case cases[] = {
      {{SessionError::ProbeFailed{}}, "node probe failed (no route was changed)", "ProbeFailed"},
      {{SessionError::Busy{}}, "another Quorvanet helper holds the network state", "Busy"},
      {{SessionError::OtherVpn{7}}, "other-vpn:7", "OtherVpn(7)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    // As callers print it: the whole chain of an error with no context above it.
    const Error e = Error::typed(c.error);
    EXPECT_EQ(fmt::format("{:#}", e), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
    ASSERT_NE(e.get<SessionError>(), nullptr);
  }
  EXPECT_EQ(
      fmt::format("{:#}", Error::typed(SessionError{SessionError::OtherVpn{12}})).substr(0, 10),
      "other-vpn:");
}

}  // namespace
}  // namespace qn::net
