/*
 * Checks how ping targets are picked from a server list: the first online server of each country,
 * in list order.
 */
#include "backend/latencies.hpp"

#include <gtest/gtest.h>

namespace qn::backend {
namespace {

api::Server server(std::string country, std::string host, std::optional<std::uint16_t> port,
                   std::string status = "online") {
  api::Server s;
  s.country = std::move(country);
  s.hostname = std::move(host);
  s.port = port;
  s.status = std::move(status);
  return s;
}

TEST(PingTargets, FirstOnlineServerPerCountry) {
  // Status and country are compared exactly: "Online" and "online " do not count as online, and
  // "de" is a country apart from "DE". NL has no port and gets 443.
  const std::vector<api::Server> catalogue = {
      server("DE", "de-off", 1, "offline"),
      server("DE", "de-cap", 2, "Online"),
      server("DE", "de-1", 8443),
      server("NL", "nl-1", std::nullopt),
      server("DE", "de-2", 3),
      server("de", "lower-de", 4),
      server("DE", "de-3", 5),
      server("FR", "fr-space", 6, "online "),
  };
  const std::vector<PingTarget> want = {
      {"DE", "de-1", 8443},
      {"NL", "nl-1", 443},
      {"de", "lower-de", 4},
  };
  EXPECT_EQ(ping_targets(catalogue), want);
  EXPECT_TRUE(ping_targets({}).empty());
  EXPECT_EQ(want[1].host_text(), "nl-1:443");
}

}  // namespace
}  // namespace qn::backend
