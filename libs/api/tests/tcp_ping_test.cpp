// tcp_ping against loopback listeners: a connect that is made, and the ones that
// are not.

#include "api/tcp_ping.hpp"

#include <gtest/gtest.h>

#include "tests/fixtures/listeners.hpp"

namespace qn::api {
namespace {

using namespace std::chrono_literals;
using test::fill_backlog;
using test::listen_on;
using test::refusing_on;

TEST(TcpPing, ListenerAnswersInAtLeastOneMillisecond) {
  const auto listener = listen_on("127.0.0.1");
  const auto ms = tcp_ping("127.0.0.1", listener.addr.port(), 2s);
  ASSERT_TRUE(ms);
  EXPECT_GE(*ms, 1u);
}

TEST(TcpPing, NoneWithoutAConnection) {
  const auto refusing = refusing_on("127.0.0.1");
  const auto v6 = listen_on("::1");
  const auto full = listen_on("127.0.0.1", 0);
  const auto filler = fill_backlog(full);
  struct Case {
    const char* name;
    const char* host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"closed port", "127.0.0.1", refusing.addr.port()},
      {"IPv6 only, though it listens", "::1", v6.addr.port()},
      {"full backlog", "127.0.0.1", full.addr.port()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tcp_ping(c.host, c.port, 300ms), std::nullopt);
  }
}

}  // namespace
}  // namespace qn::api
