/*
 * Exercises protected TCP connects, host connects, UDP socket creation and address formatting
 * against real loopback sockets. Each connecting test opens a listener, passes a RecordingProtect
 * to the call, runs the coroutine to its end with run_async and then reads back what protect saw.
 * The recorded descriptors do double duty: their number is the number of sockets tried, and their
 * state shows whether a failed call closed its socket. Time-outs come from a listener whose
 * backlog is full, refusals from loopback addresses with nothing on the port.
 */
#include "engine/net.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/tests/support/run_async.hpp"
#include "engine/tests/support/sockets.hpp"

namespace qn::engine {
namespace {

using namespace std::chrono_literals;
using asio::ip::make_address;
using asio::ip::tcp;
using qn::test::run_async;
using test::fill_backlog;
using test::listen_on;
using test::RecordingProtect;

constexpr auto kShort = 100ms;

// The peer a connect reached (sockets must not outlive the test's io_context).
asio::awaitable<Result<tcp::endpoint>> peer_of(asio::awaitable<Result<tcp::socket>> connecting) {
  auto socket = co_await std::move(connecting);
  if (!socket) {
    // The error passes unchanged into a Result of another type, so callers can still check its
    // kind, OS code and text.
    co_return std::move(socket.error());
  }
  co_return socket->remote_endpoint();
}

TEST(ConnectProtected, UnansweredSynTimesOutCountedFromProtect) {
  struct Case {
    const char* name;
    const char* ip;
    const char* text;  // of the address, in the message
  };
  for (const Case c : {Case{"ipv4", "127.0.0.1", "127.0.0.1"}, Case{"ipv6", "::1", "[::1]"}}) {
    SCOPED_TRACE(c.name);
    auto listener = listen_on(c.ip, 0);
    // With the accept queue full, Linux drops a further SYN instead of refusing it, so the connect
    // below gets no answer. filler is held through the connect to keep the queue full.
    auto filler = fill_backlog(listener);
    auto protect = std::make_shared<RecordingProtect>(Result<void>{}, 200ms);
    auto r = run_async(peer_of(connect_protected(protect, listener.addr, kShort)));
    // Counted from protect's return: the total time includes its 200 ms and would exceed the 100
    // ms limit even if the deadline were set too early.
    const auto after_protect = std::chrono::steady_clock::now() - protect->returned_at();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoKind::TimedOut);
    EXPECT_EQ(fmt::format("{:#}", r.error()),
              fmt::format("connect {}:{} timed out", c.text, listener.addr.port()));
    // A deadline set before the slow protect would have passed at once.
    EXPECT_GE(after_protect, kShort);
    // One address means one socket. The size is asserted first because the next line indexes the
    // list.
    ASSERT_EQ(protect->fds().size(), 1u);
    EXPECT_FALSE(test::is_open(protect->fds()[0]));
  }
}

TEST(ConnectProtected, RefusedProtectSendsNothing) {
  auto listener = listen_on("127.0.0.1");
  auto protect = std::make_shared<RecordingProtect>(Error::os(EPERM).context("bind to device"));
  auto r = run_async(peer_of(connect_protected(protect, listener.addr, 5s)));
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt::format("{:#}", r.error()), "bind to device: Operation not permitted (os error 1)");
  // Adding context to the error must not hide the OS code, which callers read separately from the
  // text.
  EXPECT_EQ(r.error().io_error()->os_code, EPERM);
  // An empty accept queue shows that the refusal came before any connect, not after one that was
  // then dropped.
  EXPECT_FALSE(test::has_pending_connection(listener));
  ASSERT_EQ(protect->fds().size(), 1u);
  EXPECT_FALSE(test::is_open(protect->fds()[0]));
}

TEST(ConnectProtected, ConnectedStreamHasNoDelay) {
  auto listener = listen_on("127.0.0.1");
  auto protect = std::make_shared<RecordingProtect>();
  // The lambda captures nothing and takes its inputs as parameters, which are copied into the
  // coroutine frame and so do not depend on the closure object.
  auto r = run_async([](std::shared_ptr<Protect> p, tcp::endpoint to) -> asio::awaitable<int> {
    auto socket = co_await connect_protected(p, to, 5s);
    // Stays -1 if the connect fails, so a failure differs from an option that is off (0) or on
    // (1).
    int nodelay = -1;
    if (socket) {
      socklen_t len = sizeof nodelay;
      ::getsockopt(socket->native_handle(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
    }
    co_return nodelay;
  }(protect, listener.addr));
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(test::has_pending_connection(listener));
}

// Answers every name with fixed addresses and counts the questions.
class FixedResolver final : public async::Resolver {
 public:
  // make_address throws on text that is not an address, so a mistyped test list fails here and not
  // in the code under test.
  explicit FixedResolver(std::vector<const char*> ips) {
    for (const char* ip : ips) {
      addresses_.push_back(make_address(ip));
    }
  }
  asio::awaitable<Result<async::Endpoints>> resolve(std::string,
                                                    std::uint16_t port) const override {
    // An awaitable's body starts only when it is awaited, so this counts lookups that ran. The
    // counter is mutable because resolve is const.
    ++calls;
    async::Endpoints out;
    for (const auto& a : addresses_) {
      out.emplace_back(a, port);
    }
    co_return out;
  }
  mutable int calls = 0;

 private:
  std::vector<asio::ip::address> addresses_;
};

TEST(ConnectHost, TriesEachAddressInTurn) {
  auto open = listen_on("127.0.0.1");
  auto full = listen_on("127.0.0.4", 0);
  auto filler = fill_backlog(full);
  struct Case {
    const char* name;
    std::vector<const char*> addresses;
    std::uint16_t port;
    const char* want;  // the peer, or the whole error
    std::size_t attempts;
  };
  const auto open_port = open.addr.port();
  const auto full_port = full.addr.port();
  const Case cases[] = {
      {"two refuse, the third answers",
       {"127.0.0.2", "127.0.0.3", "127.0.0.1"},
       open_port,
       "127.0.0.1",
       3},
      {"all fail: the last error is returned",
       {"127.0.0.2", "127.0.0.3", "127.0.0.4"},
       full_port,
       "connect 127.0.0.4:{} timed out",
       3},
      {"no addresses", {}, open_port, "no addresses for node.example", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto protect = std::make_shared<RecordingProtect>();
    FixedResolver resolver(c.addresses);
    auto r = run_async(peer_of(connect_host(protect, "node.example", c.port, kShort, resolver)));
    if (r) {
      EXPECT_EQ(r->address().to_string(), c.want);
    } else {
      // The port is known only at run time, hence the runtime format. A text without a placeholder
      // ignores the extra argument.
      EXPECT_EQ(fmt::format("{:#}", r.error()), fmt::format(fmt::runtime(c.want), c.port));
    }
    // Each attempt hands a new socket to protect: three addresses give 3 descriptors, an empty
    // list gives 0.
    EXPECT_EQ(protect->fds().size(), c.attempts);
    EXPECT_EQ(resolver.calls, 1);
  }
}

TEST(ConnectHost, LiteralNeverReachesTheResolver) {
  auto listener = listen_on("::1");
  auto protect = std::make_shared<RecordingProtect>();
  // Holds an address other than the listener's, so a lookup would show both in the count and in
  // the peer reached.
  FixedResolver resolver({"127.0.0.9"});
  auto r = run_async(peer_of(connect_host(protect, "::1", listener.addr.port(), kShort, resolver)));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, listener.addr);
  EXPECT_EQ(resolver.calls, 0);
}

TEST(ProtectedUdpSocket, BindsTheUnspecifiedAddressOfTheFamily) {
  asio::io_context ctx;
  struct Case {
    const char* name;
    const char* destination;
    const char* bound;
  };
  for (const Case c : {Case{"ipv4", "192.0.2.1", "0.0.0.0"}, Case{"ipv6", "2001:db8::1", "::"}}) {
    SCOPED_TRACE(c.name);
    RecordingProtect protect;
    auto socket = protected_udp_socket(ctx.get_executor(), protect,
                                       asio::ip::udp::endpoint(make_address(c.destination), 53));
    ASSERT_TRUE(socket);
    const auto local = socket->local_endpoint();
    EXPECT_EQ(local.address().to_string(), c.bound);
    EXPECT_NE(local.port(), 0);
    // Protect must have seen exactly the socket that is returned, and no other.
    EXPECT_EQ(protect.fds(), std::vector<int>{socket->native_handle()});
  }

  RecordingProtect refusing(Error::os(ENODEV));
  auto refused = protected_udp_socket(ctx.get_executor(), refusing,
                                      asio::ip::udp::endpoint(make_address("192.0.2.1"), 53));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().io_error()->os_code, ENODEV);
  // at(0) throws if protect was never called, so the check cannot pass without a socket having
  // been made.
  EXPECT_FALSE(test::is_open(refusing.fds().at(0)));
}

TEST(SocketAddrText, BracketsIpv6) {
  EXPECT_EQ(socket_addr_text(tcp::endpoint(make_address("192.0.2.1"), 443)), "192.0.2.1:443");
  EXPECT_EQ(socket_addr_text(tcp::endpoint(make_address("2001:db8::1"), 443)), "[2001:db8::1]:443");
}

}  // namespace
}  // namespace qn::engine
