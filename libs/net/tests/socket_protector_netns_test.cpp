// The socket protector against the kernel of a client namespace with two physical
// links into a gateway namespace (default routes of metric 100 and 600) and a TUN
// interface that nobody reads.

#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <thread>

#include "base/log_capture.hpp"
#include "base/unique_fd.hpp"
#include "net/socket_protector.hpp"
#include "tests/fixtures/netns.hpp"
#include "tests/fixtures/process.hpp"
#include "tests/fixtures/two_links.hpp"

namespace qn::net {
namespace {

using namespace std::chrono_literals;
using qn::test::Netns;
using qn::test::Process;

// Accepts one connection on 192.0.2.80:8080 and prints the peer's address.
constexpr const char* kServer = R"(
import socket
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("192.0.2.80", 8080))
s.listen(4)
print("ready", flush=True)
c, peer = s.accept()
print("peer", peer[0], flush=True)
)";

class SocketProtectorNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = Netns::skip_reason()) {
      GTEST_SKIP() << *reason;
    }
    net_.emplace();
    auto wired = net_->wire();
    ASSERT_TRUE(wired) << fmt::format("{:#}", wired.error());
    // The TUN interface is made with `ip tuntap`, so it exists without a process attached to it.
    auto extra =
        qn::test::run_all(net_->client, {
                                            {"ip", "tuntap", "add", "mode", "tun", "qntun0"},
                                            {"ip", "addr", "add", "10.8.0.2/32", "dev", "qntun0"},
                                            {"ip", "link", "set", "qntun0", "up"},
                                        });
    ASSERT_TRUE(extra) << fmt::format("{:#}", extra.error());
    // The server's address sits on the gateway's loopback, so the client has no directly connected
    // route to it and must choose a path by its routing table.
    auto server =
        qn::test::run_all(net_->gateway, {{"ip", "addr", "add", "192.0.2.80/32", "dev", "lo"}});
    ASSERT_TRUE(server) << fmt::format("{:#}", server.error());
    ph0_ = net_->ph0;
    ph1_ = net_->ph1;
    // Interface indexes belong to a namespace, so the look-up has to run inside. if_nametoindex
    // gives 0 for an unknown name, which the assertion below catches.
    inside([&] { tun_ = if_nametoindex("qntun0"); });
    ASSERT_TRUE(tun_);
  }

  void inside(const std::function<void()>& body) { net_->inside(body); }
  // A fatal assertion returns from this helper only; the calling test goes on after a failed
  // command, with the failure recorded.
  void ip_ok(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "ip");
    ASSERT_EQ(net_->client.run(argv).status, 0) << fmt::format("{}", fmt::join(argv, " "));
  }
  // A protector on the manual clock whose look-ups are counted.
  std::shared_ptr<SocketProtector> counted() {
    // The look-up callback holds `this`, so a protector made here must not outlive the fixture. It
    // counts each look-up, found or not, and passes the excluded interface on to the real
    // default_egress.
    return std::make_shared<SocketProtector>(
        SocketProtector::Options{clock_, [this](std::optional<std::uint32_t> exclude) {
                                   ++dumps_;
                                   return default_egress(exclude);
                                 }});
  }

  std::optional<qn::test::TwoLinks> net_;
  std::uint32_t ph0_ = 0, ph1_ = 0, tun_ = 0;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::atomic<int> dumps_{0};
};

UniqueFd tcp_socket() { return UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

// Gives an empty string for a socket bound to no device and "error" when the kernel refuses the
// question, so a failed query can't pass for an unbound socket.
std::string bound_device(int fd) {
  char name[IF_NAMESIZE] = {};
  socklen_t len = sizeof name;
  if (::getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &len) != 0) {
    return "error";
  }
  return std::string(name, ::strnlen(name, len));
}

TEST_F(SocketProtectorNetns, BindsToTheLowestMetricLinkAndLeavesBesideTheSplitRoutes) {
  std::string device, unbound;
  inside([&] {
    SocketProtector protector;
    const UniqueFd fd = tcp_socket();
    ASSERT_TRUE(protector.protect(fd.get()));
    device = bound_device(fd.get());
    // The temporary socket lives until the end of the full expression, so its descriptor is still
    // open during the query.
    unbound = bound_device(tcp_socket().get());
  });
  EXPECT_EQ(device, "ph0");
  EXPECT_EQ(unbound, "");

  ip_ok({"route", "add", "0.0.0.0/1", "dev", "qntun0"});
  ip_ok({"route", "add", "128.0.0.0/1", "dev", "qntun0"});
  std::vector<std::string> argv = net_->gateway.exec_prefix();
  argv.insert(argv.end(), {qn::test::kPython, "-c", kServer});
  auto server = Process::spawn(argv);
  ASSERT_TRUE(server);
  // Waits until the server listens; a connect before that would be refused.
  ASSERT_TRUE(server->read_until([](std::string_view out) { return out.contains("ready\n"); }, 20s))
      << server->output();

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(8080);
  to.sin_addr.s_addr = htonl(0xC0000250);  // 192.0.2.80
  const auto connect_to = [&](int fd) {
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  };
  // Starts at -1 so that a fatal assertion in the lambda, which leaves only the lambda, can't let
  // the final comparison with 0 pass.
  int unprotected_revents = -1;
  inside([&] {
    // Unprotected first: its SYN goes into the TUN, where nobody reads it.
    const UniqueFd plain(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect_to(plain.get()), -1);
    ASSERT_EQ(errno, EINPROGRESS);

    auto protector = std::make_shared<SocketProtector>();
    protector->set_tun_index(tun_);
    const UniqueFd fd = tcp_socket();
    ASSERT_TRUE(protector->protect(fd.get()));
    ASSERT_EQ(connect_to(fd.get()), 0) << std::strerror(errno);
    // The address seen by the server must be the one on ph0's network. A connection routed by the
    // tunnel would have come from 10.8.0.2.
    EXPECT_TRUE(server->read_until(
        [](std::string_view out) { return out.contains("peer 198.51.100.2\n"); }, 20s))
        << server->output();

    // The protected connection has been answered; the unprotected one still waits.
    pollfd p{plain.get(), POLLOUT, 0};
    // A zero timeout only samples the state. poll reports errors and hang-ups unasked, so 0 means
    // that the connection has neither completed nor failed.
    ASSERT_EQ(::poll(&p, 1, 0), 0);
    unprotected_revents = p.revents;
  });
  EXPECT_EQ(unprotected_revents, 0);
}

TEST_F(SocketProtectorNetns, CachesForLessThanThreeSecondsAndForgetsOnANewTunIndex) {
  // Metric 10 beats the 100 and 600 of the physical links, so the look-up picks the TUN interface
  // until the protector is told to leave it out. That makes the effect of set_tun_index visible.
  ip_ok({"route", "add", "default", "dev", "qntun0", "metric", "10"});
  struct Step {
    const char* what;
    std::chrono::milliseconds advance;
    bool set_tun = false;
    int dumps;
    std::uint32_t* want;
  };
  // Each advance adds to the ones before: 0, 1 and 2.9 s are served from the first look-up, and at
  // exactly 3 s the second is made. Stepping back 10 s makes the entry's age negative, which still
  // counts as fresh. Setting the TUN index forces a third look-up without the clock moving, and 2
  // s later that result is still in use.
  const Step steps[] = {
      {"first", 0s, false, 1, &tun_},
      {"1 s later", 1s, false, 1, &tun_},
      {"2.9 s later", 1900ms, false, 1, &tun_},
      {"3 s later", 100ms, false, 2, &tun_},
      {"clock backwards", -10s, false, 2, &tun_},
      {"tun index set", 0s, true, 3, &ph0_},
      {"cached again", 2s, false, 3, &ph0_},
  };
  inside([&] {
    auto protector = counted();
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      clock_->advance(step.advance);
      if (step.set_tun) {
        protector->set_tun_index(tun_);
      }
      const auto index = protector->egress_index();
      ASSERT_TRUE(index) << fmt::format("{:#}", index.error());
      EXPECT_EQ(*index, *step.want);
      EXPECT_EQ(dumps_.load(), step.dumps);
    }
  });
}

TEST_F(SocketProtectorNetns, AMovedDefaultIsLoggedOnceAndNoDefaultIsNotConnected) {
  log::Capture capture(log::Level::Info);
  // Recounts the whole capture on each call, so the numbers expected below are running totals.
  const auto bound_lines = [&] {
    int n = 0;
    for (const auto& line : capture.lines()) {
      n += line.contains("protected sockets bound to interface #") ? 1 : 0;
    }
    return n;
  };
  inside([&] {
    auto protector = counted();
    protector->set_tun_index(tun_);
    EXPECT_EQ(protector->egress_index(), ph0_);
    EXPECT_EQ(bound_lines(), 1);

    // With ph0's default gone, only the cache can still answer ph0. The change shows once 3 s have
    // passed.
    ip_ok({"route", "del", "default", "via", "198.51.100.1", "dev", "ph0", "metric", "100"});
    EXPECT_EQ(protector->egress_index(), ph0_) << "still cached";
    clock_->advance(3s);
    EXPECT_EQ(protector->egress_index(), ph1_);
    EXPECT_EQ(bound_lines(), 2);
    EXPECT_TRUE(capture.contains("qn_net::protect",
                                 fmt::format("protected sockets bound to interface #{}", ph1_)));
    clock_->advance(3s);
    EXPECT_EQ(protector->egress_index(), ph1_);
    EXPECT_EQ(bound_lines(), 2) << "an unchanged index logs nothing";
    // One look-up at the start and one after each of the two 3 s steps; the call answered from the
    // cache made none.
    EXPECT_EQ(dumps_.load(), 3);

    ip_ok({"route", "del", "default", "via", "203.0.113.1", "dev", "ph1", "metric", "600"});
    // The only default left is through the excluded interface, which must count as having none.
    ip_ok({"route", "add", "default", "dev", "qntun0"});
    clock_->advance(3s);
    const UniqueFd fd = tcp_socket();
    const auto refused = protector->protect(fd.get());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), IoKind::NotConnected);
    EXPECT_EQ(fmt::format("{:#}", refused.error()), "no physical network interface to bind to");
    EXPECT_EQ(bound_device(fd.get()), "");
    // The cache is empty: the next call looks up again without the clock moving.
    EXPECT_FALSE(protector->egress_index());
    // The refused protect made the fourth look-up and the egress_index call above the fifth.
    EXPECT_EQ(dumps_.load(), 5);

    // The default through qntun0 is still there and was added without a metric, which for IPv4
    // means 0. It would beat metric 5 if the TUN interface were not excluded.
    ip_ok({"route", "add", "default", "via", "203.0.113.1", "dev", "ph1", "metric", "5"});
    EXPECT_EQ(protector->egress_index(), ph1_);
    EXPECT_EQ(bound_lines(), 3) << "found again after none";
  });
}

TEST_F(SocketProtectorNetns, SixteenThreadsAtOnceMakeOneDump) {
  constexpr int kThreads = 16;
  std::vector<std::string> devices(kThreads);
  inside([&] {
    auto protector = counted();
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // The socket is opened before the latch, so that the threads meet in protect and not in
        // socket creation.
        const UniqueFd fd = tcp_socket();
        start.arrive_and_wait();
        if (protector->protect(fd.get())) {
          // The vector has its full size from the start and each thread writes only its own
          // element, so no lock is needed. A failed protect leaves an empty string, which fails
          // the comparison at the end.
          devices[i] = bound_device(fd.get());
        }
      });
    }
    for (auto& t : threads) {
      t.join();
    }
  });
  // The manual clock never moves here, so the entry can't expire: the first look-up has to serve
  // the other 15 threads.
  EXPECT_EQ(dumps_.load(), 1);
  EXPECT_EQ(devices, std::vector<std::string>(kThreads, "ph0"));
}

}  // namespace
}  // namespace qn::net
