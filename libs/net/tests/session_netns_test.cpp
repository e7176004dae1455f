// The network session in this process, inside a client namespace with two
// physical links, with a resolver stand-in: which node addresses a start keeps,
// how it fails before touching anything, and that stop and drop undo the start.
// Everything that reaches the kernel runs on a thread inside the namespace.

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <future>
#include <thread>

#include "base/ip_text.hpp"
#include "base/log_capture.hpp"
#include "net/session.hpp"
#include "tests/fixtures/process.hpp"
#include "tests/fixtures/two_links.hpp"

namespace qn::net {
namespace {

using asio::ip::address_v4;
using namespace std::chrono_literals;

// Answers every name with its list, or with its error when the list is empty.
class ListResolver final : public async::Resolver {
 public:
  explicit ListResolver(std::vector<const char*> addresses) : addresses_(std::move(addresses)) {}
  // Counts the call before looking at the list, so a look-up that ends in an error is counted too.
  // The port asked for is put on each address.
  asio::awaitable<Result<async::Endpoints>> resolve(std::string,
                                                    std::uint16_t port) const override {
    ++calls;
    if (addresses_.empty()) {
      co_return Error::io(IoKind::NotFound, "no such name");
    }
    async::Endpoints out;
    for (const char* a : addresses_) {
      // The result of parse_ip is dereferenced unchecked, so the list given to the constructor
      // must hold valid address literals.
      out.emplace_back(*parse_ip(a), port);
    }
    co_return out;
  }
  // Mutable because resolve is const, and atomic because resolve runs on the io_context's thread
  // while the test's thread reads the count.
  mutable std::atomic<int> calls{0};

 private:
  std::vector<const char*> addresses_;
};

class SessionNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = qn::test::Netns::skip_reason()) {
      GTEST_SKIP() << *reason;
    }
    net_.emplace();
    auto wired = net_->wire();
    ASSERT_TRUE(wired) << fmt::format("{:#}", wired.error());
  }

  SessionConfig config(std::shared_ptr<const async::Resolver> resolver,
                       std::string server = "node.test") {
    SessionConfig c;
    c.node.server = std::move(server);
    c.node.port = 443;
    c.net.state_dir = dir_.path() / "state";
    c.net.ipv6 = false;
    c.net.dns_mode = 3;  // DNS left alone
    c.resolver = std::move(resolver);
    return c;
  }

  // Runs `body` inside the client namespace with an io_context running beside it
  // on a thread of its own (also inside, as threads inherit the namespace).
  void inside(const std::function<void(asio::io_context&)>& body) {
    // The work guard keeps io.run() from returning while nothing is queued, so `body` can start
    // coroutines at any time and block on their results. A fatal assertion in `body` returns from
    // that lambda only, so the shutdown below still runs. The runner must be joined before `io`
    // goes out of scope, as a joinable std::thread that is destroyed ends the process.
    net_->inside([&] {
      asio::io_context io;
      auto work = asio::make_work_guard(io);
      std::thread runner([&] { io.run(); });
      body(io);
      work.reset();
      io.stop();
      runner.join();
    });
  }

  // Takes the config by value so that it lives in the coroutine frame, because the coroutine runs
  // later and on another thread than the call. `done` is only a reference: its owner has to wait
  // for the result.
  static asio::awaitable<void> start_into(SessionConfig c, std::promise<Result<Session>>& done) {
    auto started = co_await start_tunnel_session(std::move(c));
    done.set_value(std::move(started));
  }
  // Turns the asynchronous start into a blocking call: the coroutine runs on the io_context's
  // thread and the caller waits on the future. Calling it from that thread would deadlock, since
  // nothing would be left to run the coroutine.
  static Result<Session> start(asio::io_context& io, SessionConfig c) {
    std::promise<Result<Session>> done;
    auto result = done.get_future();
    asio::co_spawn(io, start_into(std::move(c), done), [&done](std::exception_ptr e) {
      // An exception out of the start becomes an ordinary error result. Without this the promise
      // would stay unset and the get() below would wait forever.
      if (e) {
        done.set_value(io_other("start threw"));
      }
    });
    return result.get();
  }

  // `ip route show` with a bare destination selects that exact prefix, so the default routes don't
  // match and a missing host route prints as an empty JSON list.
  std::string route(const std::string& dest) {
    return net_->client.run({"ip", "-j", "route", "show", dest}).out;
  }
  std::string main_table() {
    return net_->client.run({"ip", "-j", "route", "show", "table", "main"}).out;
  }
  bool journal_exists() const {
    return std::filesystem::exists(dir_.path() / "state/netstate.json");
  }

  // Declared before net_, so the state directory outlives the namespaces when the fixture is
  // destroyed.
  qn::test::TempDir dir_;
  // Optional because it is only built once SetUp has found no reason to skip.
  std::optional<qn::test::TwoLinks> net_;
};

TEST_F(SessionNetns, KeepsTheIpv4AddressesDroppingOnlyARepeatOfTheOneBefore) {
  auto resolver = std::make_shared<ListResolver>(
      std::vector{"10.77.0.2", "10.77.0.2", "10.77.0.3", "2001:db8::2", "10.77.0.2"});
  log::Capture capture(log::Level::Debug);
  inside([&](asio::io_context& io) {
    auto session = start(io, config(resolver));
    ASSERT_TRUE(session) << fmt::format("{:#}", session.error());
    const std::vector<address_v4> want = {*parse_ipv4("10.77.0.2"), *parse_ipv4("10.77.0.3"),
                                          *parse_ipv4("10.77.0.2")};
    EXPECT_EQ(session->node_addrs(), want);
    EXPECT_EQ(session->direct_extras(),
              (std::vector<std::string>{"node.test", "10.77.0.2", "10.77.0.3", "10.77.0.2"}));
    EXPECT_NE(session->stack(), nullptr);
    // The host route has to go through ph0 and its gateway, so that traffic to the node stays out
    // of the tunnel.
    EXPECT_TRUE(route("10.77.0.3").contains(R"("gateway":"198.51.100.1","dev":"ph0")"));
    EXPECT_TRUE(journal_exists());
    EXPECT_EQ(session->stop(), 0u) << fmt::format("{}", fmt::join(capture.lines(), "\n"));
    // A second stop must be accepted and again report no failed undo step.
    EXPECT_EQ(session->stop(), 0u);
    EXPECT_EQ(session->stack(), nullptr);
  });
  EXPECT_EQ(resolver->calls.load(), 1);
  EXPECT_TRUE(capture.contains("qn_net::session",
                               "VPN up on qntun0 (10.8.0.2 → [10.77.0.2, 10.77.0.3, 10.77.0.2])"));
  // stop ran twice and the session was then destroyed; together they must log the line exactly
  // twice.
  std::size_t downs = 0;
  for (const auto& line : capture.lines()) {
    downs += line.contains("VPN down (0 undo step(s) failed)") ? 1 : 0;
  }
  EXPECT_EQ(downs, 2u);
  EXPECT_EQ(route("10.77.0.3"), "[]\n");
  EXPECT_FALSE(journal_exists());
}

TEST_F(SessionNetns, Ipv6AskedOnAHostWithoutItPlansOnlyIpv4Routes) {
  // The `default` setting applies to interfaces created from now on, so it has to be written
  // before the start creates qntun0.
  ASSERT_EQ(net_->client.run({"sysctl", "-q", "-w", "net.ipv6.conf.default.disable_ipv6=1"}).status,
            0);
  auto resolver = std::make_shared<ListResolver>(std::vector{"10.77.0.2"});
  log::Capture capture(log::Level::Warn);
  inside([&](asio::io_context& io) {
    SessionConfig c = config(resolver);
    c.net.ipv6 = true;
    auto session = start(io, std::move(c));
    ASSERT_TRUE(session) << fmt::format("{:#}", session.error());
    EXPECT_EQ(session->stop(), 0u);
  });
  // With capture at Warn, a single line shows that the missing IPv6 is reported once and that
  // nothing else in the start or stop warned, such as an IPv6 route that could not be added.
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u) << fmt::format("{}", fmt::join(lines, "\n"));
  EXPECT_TRUE(capture.contains("qn_net::device", "IPv6 unavailable on qntun0"));
}

TEST_F(SessionNetns, FailuresBeforeTheJournalChangeNothing) {
  struct Case {
    const char* name;
    std::vector<const char*> resolved;
    std::string server;
    std::optional<const char*> server_ip;
    std::string error;  // empty: the start succeeds
    int resolver_calls;
  };
  // The last two cases give the resolver an empty list, so asking it would fail with "no such
  // name". Their success, with zero calls, shows that the address came from the literal or from
  // server_ip.
  const Case cases[] = {
      {"only IPv6", {"2001:db8::2"}, "node.test", {}, "node node.test has no IPv4 address", 1},
      {"resolver error", {}, "node.test", {}, "resolve node node.test: no such name", 1},
      {"an IPv4 literal is not resolved", {}, "10.77.0.2", {}, "", 0},
      {"a known address is not resolved", {}, "node.test", "10.77.0.3", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto resolver = std::make_shared<ListResolver>(c.resolved);
    // Compared as text after each case, so a start that succeeds must also leave the main table as
    // it found it once stopped.
    const std::string before = main_table();
    inside([&](asio::io_context& io) {
      SessionConfig cfg = config(resolver, c.server);
      if (c.server_ip) {
        cfg.node.server_ip = *parse_ip(*c.server_ip);
      }
      auto session = start(io, std::move(cfg));
      if (c.error.empty()) {
        ASSERT_TRUE(session) << fmt::format("{:#}", session.error());
        EXPECT_EQ(session->stop(), 0u);
      } else {
        ASSERT_FALSE(session);
        EXPECT_EQ(fmt::format("{:#}", session.error()), c.error);
        EXPECT_FALSE(journal_exists());
      }
    });
    EXPECT_EQ(resolver->calls.load(), c.resolver_calls);
    EXPECT_EQ(main_table(), before);
  }
}

TEST_F(SessionNetns, DroppingARunningSessionTearsItDownAndReleasesTheLock) {
  auto resolver = std::make_shared<ListResolver>(std::vector{"10.77.0.2"});
  log::Capture capture(log::Level::Info);
  inside([&](asio::io_context& io) {
    {
      auto session = start(io, config(resolver));
      ASSERT_TRUE(session) << fmt::format("{:#}", session.error());
      // The lock is refused even within the same process while the session lives. The error also
      // has to carry a SessionError, so that a caller can tell it by type and not by its text.
      auto busy = StateLock::acquire(dir_.path() / "state");
      ASSERT_FALSE(busy);
      EXPECT_EQ(fmt::format("{:#}", busy.error()),
                "another Quorvanet helper holds the network state");
      ASSERT_NE(busy.error().get<SessionError>(), nullptr);
    }
    // The session went out of scope without a call to stop, so its destructor alone must have
    // given the lock back.
    EXPECT_TRUE(StateLock::acquire(dir_.path() / "state"));
  });
  EXPECT_TRUE(capture.contains("qn_net::session", "VPN down (0 undo step(s) failed)"));
  EXPECT_EQ(route("10.77.0.2"), "[]\n");
  // One of the split routes through the tunnel; it must go as well as the node's host route.
  EXPECT_EQ(route("0.0.0.0/1"), "[]\n");
  EXPECT_FALSE(journal_exists());
}

}  // namespace
}  // namespace qn::net
