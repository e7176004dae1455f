// The per-session tasks and routing updates on a real tunnel, in this process,
// inside a client namespace with two physical links. Everything that reaches the
// kernel runs on threads inside the namespace.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <future>
#include <thread>

#include "base/async/task.hpp"
#include "base/async/timeout.hpp"
#include "base/ip_text.hpp"
#include "base/unique_fd.hpp"
#include "engine/stack.hpp"
#include "helper/line_codec.hpp"
#include "helper/routing_update.hpp"
#include "helper/session_config.hpp"
#include "helper/session_tasks.hpp"
#include "tests/fixtures/process.hpp"
#include "tests/fixtures/two_links.hpp"

namespace qn::helper {
namespace {

using namespace std::chrono_literals;

// Routed into the tunnel by its split default routes.
constexpr const char* kThroughTunnel = "100.64.0.1";

class TunnelTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = qn::test::Netns::skip_reason()) {
      GTEST_SKIP() << *reason;
    }
    net_.emplace();
    auto wired = net_->wire();
    ASSERT_TRUE(wired) << fmt::format("{:#}", wired.error());
  }

  // A start to a node given by address, so nothing is resolved, and no probe.
  net::SessionConfig config() {
    engine::StartParams params;
    params.server = "10.77.0.2";
    params.uuid = "0a1b2c3d-0000-4000-8000-00000000cafe";
    params.sni = "www.example";
    params.public_key = std::string(43, 'A');
    params.short_id = "0123abcd";
    auto c = build_session_config(params, {});
    EXPECT_TRUE(c);
    c->net.state_dir = dir_.path() / "state";
    c->net.ipv6 = false;
    c->net.dns_mode = 3;  // DNS left alone
    c->probe.reset();
    return std::move(*c);
  }

  // Runs `body` inside the client namespace with an io_context running beside it on
  // a thread of its own (also inside: threads inherit the namespace).
  void inside(const std::function<void(asio::io_context&)>& body) {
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

  // Waits on this thread for `task` run on `io`.
  template <class T>
  static T run(asio::io_context& io, asio::awaitable<T> task) {
    std::promise<T> done;
    auto result = done.get_future();
    asio::co_spawn(
        io,
        [&done, task = std::move(task)]() mutable -> asio::awaitable<void> {
          done.set_value(co_await std::move(task));
        },
        [&done](std::exception_ptr e) {
          if (e) {
            done.set_exception(e);
          }
        });
    return result.get();
  }

  // The shared state of a session with a tunnel up.
  std::shared_ptr<SharedHelperState> with_tunnel(asio::io_context& io) {
    auto started = run(io, net::start_tunnel_session(config()));
    EXPECT_TRUE(started) << fmt::format("{:#}", started.error());
    auto shared = std::make_shared<SharedHelperState>();
    if (started) {
      shared->state.tunnel.emplace(std::move(*started));
    }
    return shared;
  }

  qn::test::TempDir dir_;
  std::optional<qn::test::TwoLinks> net_;
};

TEST_F(TunnelTasks, RoutingUpdateReachesTheRunningEngineUntilTheStackStops) {
  inside([&](asio::io_context& io) {
    auto shared = with_tunnel(io);
    ASSERT_TRUE(shared->state.tunnel);
    HelperState& state = shared->state;
    const auto target = *parse_ip(kThroughTunnel);
    const auto node = *parse_ip("10.77.0.2");
    const auto engine = state.tunnel->engine();
    EXPECT_EQ(engine->router()->decide_ip(target), engine::RouteAction::Proxy);

    state.routing.direct_cidrs = {"100.64.0.0/10"};
    state.routing.adblock = true;
    state.adblock_domains = {"ads.example"};
    apply_routing_update(state);
    EXPECT_EQ(engine->router()->decide_ip(target), engine::RouteAction::Direct);
    EXPECT_EQ(engine->router()->match_domain("ads.example"), engine::RouteAction::Reject);
    EXPECT_TRUE(engine->router()->is_always_direct(format_ip(node))) << "node entries lost";

    // A stopped stack keeps the router it had.
    EXPECT_EQ(state.tunnel->stop(), 0u);
    state.routing = {};
    apply_routing_update(state);
    EXPECT_EQ(engine->router()->decide_ip(target), engine::RouteAction::Direct);
  });
}

// Stats events until one counts `sent_at_least` bytes sent, or a few hundred came
// without.
asio::awaitable<std::vector<event::Stats>> stats_until(EventReceiver& events,
                                                       std::uint64_t sent_at_least) {
  std::vector<event::Stats> seen;
  while (seen.size() < 300 && (seen.empty() || seen.back().tx_bytes < sent_at_least)) {
    auto next = co_await async::with_timeout(events.recv(), 10s);
    if (!next || !*next) {
      break;
    }
    auto event = decode_event_line(**next);
    if (!event || !std::holds_alternative<event::Stats>(*event)) {
      break;
    }
    seen.push_back(std::get<event::Stats>(*event));
  }
  co_return seen;
}

asio::awaitable<bool> ends_within(const async::TaskHandle& task, std::chrono::seconds limit) {
  const auto outcome = co_await async::with_timeout(task.join(), limit);
  co_return outcome.has_value();
}

asio::awaitable<std::optional<net::Session>> take_tunnel(
    std::shared_ptr<SharedHelperState> shared) {
  const auto guard = co_await shared->lock.lock();
  co_return std::exchange(shared->state.tunnel, std::nullopt);
}

TEST_F(TunnelTasks, StatsFollowTheStackBesideTheWatchdogAndEndWithTheChannel) {
  constexpr std::size_t kPayload = 1000;
  inside([&](asio::io_context& io) {
    auto shared = with_tunnel(io);
    ASSERT_TRUE(shared->state.tunnel);
    auto [sender, receiver] = EventQueue::channel();
    const auto stats =
        async::spawn(io.get_executor(), report_stats(shared, std::move(sender), {.period = 20ms}));
    const auto watchdog = async::spawn(io.get_executor(), watch_network(shared, 20ms));

    // One datagram into the tunnel: read from the TUN, so counted as sent.
    UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const asio::ip::udp::endpoint to(*parse_ip(kThroughTunnel), 9);
    const std::string payload(kPayload, 'x');
    ASSERT_EQ(::sendto(udp.get(), payload.data(), payload.size(), 0, to.data(), to.size()),
              static_cast<ssize_t>(payload.size()));

    const auto seen = run(io, stats_until(receiver, kPayload));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().rx_bps, 0u) << "rates of a first sample";
    EXPECT_EQ(seen.front().tx_bps, 0u) << "rates of a first sample";
    ASSERT_GE(seen.back().tx_bytes, kPayload) << "the datagram was never counted";
    EXPECT_LT(seen.back().rx_bytes, kPayload) << "received and sent swapped";
    for (std::size_t i = 1; i < seen.size(); ++i) {
      EXPECT_GE(seen[i].tx_bytes, seen[i - 1].tx_bytes);
    }

    { auto closing = std::move(receiver); }
    EXPECT_TRUE(run(io, ends_within(stats, 5s))) << "report_stats went on with no receiver";
    EXPECT_FALSE(watchdog.is_finished());
    watchdog.abort();
    EXPECT_TRUE(run(io, ends_within(watchdog, 20s)));

    // An aborted watchdog's last round may still run on the pool: it holds the lock
    // until that round ends, so the tunnel is taken out under the lock.
    auto tunnel = run(io, take_tunnel(shared));
    EXPECT_EQ(tunnel->stop(), 0u);
  });
}

}  // namespace
}  // namespace qn::helper
