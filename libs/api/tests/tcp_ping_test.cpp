// tcp_ping against loopback listeners: a connect that is made, and the ones that
// are not.

#include "api/tcp_ping.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "tests/fixtures/listeners.hpp"

namespace qn::api {
namespace {

using namespace std::chrono_literals;
using test::fill_backlog;
using test::listen_on;
using test::refusing_on;

TEST(TcpPing, MeasuresTheHandshakeInMilliseconds) {
  const auto listener = listen_on("127.0.0.1");
  const auto quick = tcp_ping("127.0.0.1", listener.addr.port(), 2s);
  ASSERT_TRUE(quick);
  EXPECT_GE(*quick, 1u);
  EXPECT_LT(*quick, 500u);

  // A full accept queue leaves the first SYN unanswered; the room made meanwhile
  // takes the one the kernel sends again a second later.
  const auto full = listen_on("127.0.0.1", 0);
  const auto filler = fill_backlog(full);
  std::thread room([&] {
    std::this_thread::sleep_for(300ms);
    const UniqueFd accepted(::accept(full.fd.get(), nullptr, nullptr));
    EXPECT_GE(accepted.get(), 0);
  });
  const auto slow = tcp_ping("127.0.0.1", full.addr.port(), 3s);
  room.join();
  ASSERT_TRUE(slow);
  EXPECT_GE(*slow, 900u);
  EXPECT_LT(*slow, 2000u);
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
