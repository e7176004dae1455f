// The helper-backed controller on its real roads: the test process is the client,
// and the tunnel side is the built quorvanet in --helper or --service mode, run on
// the private host of a node road (the test node and a web server in a gateway
// namespace), so whatever the tunnel changes stays in the test's namespaces.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "backend/helper_controller.hpp"
#include "base/async/timeout.hpp"
#include "base/json/codec.hpp"
#include "base/log_capture.hpp"
#include "support/road_helper.hpp"
#include "tests/fixtures/netns.hpp"
#include "tests/fixtures/node_road.hpp"
#include "tests/fixtures/process.hpp"
#include "tests/fixtures/run_task.hpp"

namespace qn::backend {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using State = controller_event::State;

constexpr std::string_view target = vpn_log_target;
constexpr auto kScenarioDeadline = 120s;
// The tunnel side ends a session after 10 s without a line.
constexpr auto kIdleSpell = 12s;
// The test node listens on 443 of this gateway address, and nothing on 444.
constexpr const char* kNodeAddress = "10.77.0.2";
constexpr std::uint16_t kNodePort = 443;
constexpr std::uint16_t kRefusingPort = 444;

// Connects to the helper's socket before the real helper does, offers a hello with
// a token of the right length but the wrong digits, and prints whether the client
// closed the connection on it.
constexpr const char* kWrongTokenPeer = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1][len("unix:"):])
s.sendall(b'{"evt":"hello","token":"' + b"0" * 64 + b'","version":1,"pid":1,"app_version":"0.4.9"}\n')
s.settimeout(20)
print("closed" if s.recv(1) == b"" else "answered", flush=True)
)";

// Records its arguments and refuses as pkexec does when the user dismisses it.
constexpr const char* kRefusingPkexec = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> {}\nexit 126\n";

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// "ok", "closed" or the error's debug form.
asio::awaitable<std::string> outcome_text(PrepareReceiver pending) {
  auto outcome = co_await pending.recv();
  if (!outcome) {
    co_return "closed";
  }
  co_return *outcome ? "ok" : debug_text(outcome->error());
}

std::string describe(const State& s) {
  const auto name = helper::tunnel_state_names[static_cast<std::size_t>(s.state)];
  return s.detail ? fmt::format("{}: {}", name, *s.detail) : std::string(name);
}

// The next state on `rx`, traffic counters skipped; none when `wait` passes first
// or the broadcast ends.
asio::awaitable<std::optional<std::string>> next_state(EventReceiver& rx,
                                                       std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      co_return std::nullopt;
    }
    auto next = co_await async::with_timeout(rx.recv(), left);
    if (!next || !*next) {
      co_return std::nullopt;
    }
    if (const auto* state = std::get_if<State>(&**next)) {
      co_return describe(*state);
    }
  }
}

// The states up to and including the first that ends a start (connected, failed
// or stopped), the probing states before it.
asio::awaitable<std::vector<std::string>> states_of_a_start(EventReceiver& rx) {
  std::vector<std::string> seen;
  for (;;) {
    auto state = co_await next_state(rx, 60s);
    if (!state) {
      seen.push_back("(nothing more)");
      co_return seen;
    }
    seen.push_back(*state);
    if (!state->starts_with("probing")) {
      co_return seen;
    }
  }
}

class TunnelSideNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = qn::test::Netns::skip_reason()) {
      GTEST_SKIP() << *reason;
    }
    road_.emplace(QN_TEST_NODE_PROGRAM);
    ASSERT_TRUE(road_->ready());
  }

  // With the controller gone, so is its link, and every helper with it.
  void TearDown() override {
    for (const pid_t pid : launches()) {
      EXPECT_TRUE(test::ends_within(pid, 20s)) << "helper " << pid << " still runs\n"
                                               << tunnel_side_logs();
    }
  }

  // A start towards the road's node on `port`, probing the gateway's web server.
  engine::StartParams start_params(std::uint16_t port) const {
    engine::StartParams p;
    p.server = kNodeAddress;
    p.port = port;
    p.uuid = qn::test::kRoadUuid;
    p.sni = "www.example.com";
    p.public_key = road_->public_key();
    p.short_id = qn::test::kRoadShortId;
    p.probe = engine::ProbeSpec{"10.77.0.1", 80, "/"};
    return p;
  }

  // The controller's helper program: the real helper on the road's private host,
  // after `before` (shell lines run with the helper's arguments).
  fs::path helper_program(const std::string& before = "") {
    helper_.emplace(*road_, dir_, QUORVANET_PROGRAM, before);
    return helper_->program();
  }

  TunnelSideOptions options(fs::path program) const {
    TunnelSideOptions o;
    o.service_socket = dir_.path() / "no-service.sock";
    o.environment = &no_service_;
    o.helper_program = std::move(program);
    return o;
  }

  std::vector<pid_t> launches() const {
    return helper_ ? helper_->launches() : std::vector<pid_t>();
  }

  // What the tunnel side logged, for a failure's message.
  std::string tunnel_side_logs() const { return helper_ ? helper_->logs() : ""; }

  template <class T>
  std::optional<T> run(asio::awaitable<T> scenario) {
    return qn::test::run_task(io_, std::move(scenario), kScenarioDeadline);
  }

  qn::test::TempDir dir_;
  std::optional<qn::test::NodeRoad> road_;
  std::optional<test::RoadHelper> helper_;
  fs::path runtime_ = dir_.path() / "run" / "quorvanet";
  MapEnvironment no_service_{MapEnvironment::Vars{{"QUORVANET_NO_SERVICE", "1"}}};
  asio::io_context io_;
};

// What the tunnel side reports for a start whose node refuses the probe.
const std::vector<std::string> kRefusedStart = {"probing",
                                                "failed: node probe failed (no route was changed)"};
const std::vector<std::string> kConnectedStart = {"probing", "connected: 10.77.0.2"};

TEST_F(TunnelSideNetns, TwoPreparesLaunchOneHelperWhoseLinkOutlivesAnIdleSpell) {
  log::Capture capture;
  struct Seen {
    std::vector<std::string> outcomes;
    std::vector<std::string> left_after_prepare;
    std::optional<std::string> idle_event;
    std::vector<std::string> pings;
    std::vector<std::string> start;
  };
  auto scenario = [&]() -> asio::awaitable<Seen> {
    Seen seen;
    HelperVpnController controller(co_await asio::this_coro::executor, runtime_,
                                   options(helper_program()));
    auto first = controller.prepare();
    auto second = controller.prepare();
    seen.outcomes.push_back(co_await outcome_text(std::move(first)));
    seen.outcomes.push_back(co_await outcome_text(std::move(second)));
    seen.left_after_prepare = entries_of(runtime_);
    auto rx = controller.subscribe();
    seen.idle_event = co_await next_state(rx, kIdleSpell);
    if (auto pinged = controller.ping({"10.77.0.1:80", "10.77.0.2:444"})) {
      auto answer = co_await async::with_timeout(pinged->recv(), 15s);
      if (answer && *answer) {
        for (const auto& entry : **answer) {
          seen.pings.push_back(entry.host + (entry.ms ? " answered" : " unanswered"));
        }
      }
    }
    controller.connect(start_params(kRefusingPort));
    seen.start = co_await states_of_a_start(rx);
    co_return seen;
  };
  auto seen = run(scenario());
  ASSERT_TRUE(seen) << tunnel_side_logs();
  EXPECT_EQ(seen->outcomes, (std::vector<std::string>{"ok", "ok"})) << tunnel_side_logs();
  EXPECT_TRUE(capture.contains(target, "tunnel helper connected"));
  EXPECT_EQ(seen->left_after_prepare, std::vector<std::string>());  // token and socket gone
  EXPECT_EQ(seen->idle_event, std::nullopt) << tunnel_side_logs();
  EXPECT_EQ(seen->pings,
            (std::vector<std::string>{"10.77.0.1:80 answered", "10.77.0.2:444 unanswered"}));
  EXPECT_EQ(seen->start, kRefusedStart) << tunnel_side_logs();
  EXPECT_EQ(launches().size(), 1u);
}

TEST_F(TunnelSideNetns, AKilledHelperEndsTheLinkAndTheNextPrepareRelinks) {
  log::Capture capture;
  struct Seen {
    std::string first;
    std::optional<std::string> after_kill;
    std::string second;
    std::vector<std::string> start;
  };
  auto scenario = [&]() -> asio::awaitable<Seen> {
    Seen seen;
    HelperVpnController controller(co_await asio::this_coro::executor, runtime_,
                                   options(helper_program()));
    seen.first = co_await outcome_text(controller.prepare());
    auto rx = controller.subscribe();
    const auto pids = launches();
    if (pids.size() == 1) {
      ::kill(pids[0], SIGKILL);
      seen.after_kill = co_await next_state(rx, 10s);
    }
    seen.second = co_await outcome_text(controller.prepare());
    controller.connect(start_params(kNodePort));
    seen.start = co_await states_of_a_start(rx);
    co_return seen;
  };  // the controller goes while the tunnel is up: the helper takes it down and ends
  auto seen = run(scenario());
  ASSERT_TRUE(seen) << tunnel_side_logs();
  EXPECT_EQ(seen->first, "ok") << tunnel_side_logs();
  EXPECT_EQ(seen->after_kill, "failed: tunnel service exited");
  EXPECT_TRUE(capture.contains(target, "tunnel helper connection closed"));
  EXPECT_EQ(seen->second, "ok") << tunnel_side_logs();
  EXPECT_EQ(launches().size(), 2u);
  EXPECT_EQ(seen->start, kConnectedStart) << tunnel_side_logs();
}

// A hundred thousand long domains make a line of about 21 MB, which the tunnel side
// would refuse and end the session on: the list goes cut to its limit, on each new
// link. Long names keep the count, and the sanitizers' cost per name, low.
TEST_F(TunnelSideNetns, AnAdblockListPastTheLineLimitStillLetsTheTunnelComeUp) {
  log::Capture capture;
  const std::string labels = fmt::format("{0}.{1}.{0}", std::string(60, 'a'), std::string(60, 'b'));
  auto list = std::make_shared<std::vector<std::string>>();
  for (int i = 0; i < 100'000; ++i) {
    list->push_back(fmt::format("ads-{:06}.{}.tracker.example", i, labels));
  }
  struct Seen {
    std::vector<std::string> outcomes;
    std::vector<std::string> first;
    std::vector<std::string> relinked;
  };
  auto scenario = [&]() -> asio::awaitable<Seen> {
    Seen seen;
    HelperVpnController controller(co_await asio::this_coro::executor, runtime_,
                                   options(helper_program()));
    seen.outcomes.push_back(co_await outcome_text(controller.prepare()));
    auto rx = controller.subscribe();
    controller.set_adblock(list);
    controller.connect(start_params(kNodePort));
    seen.first = co_await states_of_a_start(rx);
    const auto pids = launches();
    if (pids.size() == 1) {
      ::kill(pids[0], SIGKILL);
      (void)co_await next_state(rx, 10s);
    }
    seen.outcomes.push_back(co_await outcome_text(controller.prepare()));
    controller.connect(start_params(kNodePort));
    seen.relinked = co_await states_of_a_start(rx);
    co_return seen;
  };
  auto seen = run(scenario());
  ASSERT_TRUE(seen) << tunnel_side_logs();
  EXPECT_EQ(seen->outcomes, (std::vector<std::string>{"ok", "ok"})) << tunnel_side_logs();
  EXPECT_EQ(seen->first, kConnectedStart) << tunnel_side_logs();
  EXPECT_EQ(seen->relinked, kConnectedStart) << tunnel_side_logs();
  std::size_t warnings = 0;
  for (const auto& line : capture.lines()) {
    warnings += line.find("ad-block list cut from 100000 to ") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(warnings, 1u);
  EXPECT_EQ(launches().size(), 2u);
}

TEST_F(TunnelSideNetns, AWrongTokenFirstIsRefusedAndTheRealHelperStillGetsIn) {
  log::Capture capture;
  const auto peer = dir_.write("wrong_token_peer.py", kWrongTokenPeer);
  const auto program = helper_program(fmt::format(
      "{} {} \"$3\" > {}/wrong-peer.out", qn::test::kPython, peer.string(), dir_.path().string()));
  auto scenario = [&]() -> asio::awaitable<std::string> {
    HelperVpnController controller(co_await asio::this_coro::executor, runtime_, options(program));
    co_return co_await outcome_text(controller.prepare());
  };
  EXPECT_EQ(run(scenario()), "ok") << tunnel_side_logs();
  EXPECT_EQ(read_text(dir_.path() / "wrong-peer.out"), "closed\n");
  EXPECT_TRUE(capture.contains(target, "rejected an IPC peer with a bad hello"));
  EXPECT_TRUE(capture.contains(target, "tunnel helper connected"));
  EXPECT_EQ(launches().size(), 1u);
}

TEST_F(TunnelSideNetns, TheRunningServiceIsUsedAndCarriesTheTunnel) {
  auto service = road_->host().start({QUORVANET_PROGRAM, "--service", "--owner-uid", "0"});
  ASSERT_TRUE(service);
  ASSERT_TRUE(service->read_until(
      [](std::string_view out) { return out.find("service listening on") != out.npos; }, 30s))
      << service->output();

  log::Capture capture;
  auto o = options(helper_program());
  // The socket on the private host's /run, reached from out here.
  o.service_socket =
      fmt::format("/proc/{}/root/run/quorvanetd/quorvanetd.sock", road_->host().mounts().pid());
  struct Seen {
    std::string outcome;
    std::vector<std::string> refused;
    std::vector<std::string> connected;
    bool counted = false;
    std::optional<std::string> after_disconnect;
    std::optional<std::string> more;
  };
  auto scenario = [&]() -> asio::awaitable<Seen> {
    Seen seen;
    HelperVpnController controller(co_await asio::this_coro::executor, runtime_, o);
    seen.outcome = co_await outcome_text(controller.prepare());
    auto rx = controller.subscribe();
    controller.connect(start_params(kRefusingPort));
    seen.refused = co_await states_of_a_start(rx);
    controller.connect(start_params(kNodePort));
    seen.connected = co_await states_of_a_start(rx);
    auto stats = co_await async::with_timeout(rx.recv(), 10s);
    seen.counted = stats && *stats && std::holds_alternative<controller_event::Stats>(**stats);
    controller.disconnect();
    seen.after_disconnect = co_await next_state(rx, 10s);
    seen.more = co_await next_state(rx, 2s);
    co_return seen;
  };
  auto seen = run(scenario());
  ASSERT_TRUE(seen) << service->output();
  EXPECT_EQ(seen->outcome, "ok") << service->output();
  EXPECT_TRUE(capture.contains(target, "tunnel service connected"));
  EXPECT_EQ(launches().size(), 0u);
  EXPECT_EQ(seen->refused, kRefusedStart) << service->output();
  EXPECT_EQ(seen->connected, kConnectedStart) << service->output();
  EXPECT_TRUE(seen->counted);
  // The service's own "stopped" is not passed on beside the controller's.
  EXPECT_EQ(seen->after_disconnect, "stopped");
  EXPECT_EQ(seen->more, std::nullopt);
}

// An ordinary user's self-test, whose helper launch goes through a pkexec stand-in
// laid over /usr/bin on the private host.
TEST_F(TunnelSideNetns, ADismissedPkexecPromptIsDeniedAndLeavesNoFiles) {
  constexpr unsigned kNobody = 65534;
  ::chmod(dir_.path().c_str(), 0755);
  const auto home = dir_.path() / "home";
  const auto calls = dir_.path() / "pkexec-calls";
  fs::create_directories(home / "run");
  ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown((home / "run").c_str(), kNobody, kNobody), 0);
  std::ofstream(calls).close();
  ASSERT_EQ(::chmod(calls.c_str(), 0666), 0);
  const auto stand_in = dir_.write("pkexec", fmt::format(kRefusingPkexec, calls.string()));
  const std::string layer = (dir_.path() / "bin").string();
  ASSERT_TRUE(road_->host().mounts().overlay(
      layer, "/usr/bin",
      fmt::format("cp {1} {0}/upper/pkexec; chmod 755 {0}/upper/pkexec", layer,
                  stand_in.string())));
  const auto params = dir_.write("params.json", json::to_text(start_params(kNodePort)));
  ::chmod(params.c_str(), 0644);

  auto selftest = road_->host().start(
      {"setpriv", fmt::format("--reuid={}", kNobody), fmt::format("--regid={}", kNobody),
       "--clear-groups", "--", "env", "-i", "QUORVANET_NO_SERVICE=1", "HOME=" + home.string(),
       "XDG_RUNTIME_DIR=" + (home / "run").string(), QUORVANET_PROGRAM, "--selftest-connect",
       params.string()});
  ASSERT_TRUE(selftest);
  EXPECT_EQ(selftest->wait(60s), 1);
  EXPECT_EQ(selftest->output(), "Error: prepare: Denied\n");
  const auto asked = lines_of(calls);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(
      asked[0].starts_with(fmt::format("--disable-internal-agent {} --helper --ipc unix:{}/",
                                       QUORVANET_PROGRAM, (home / "run" / "quorvanet").string())))
      << asked[0];
  EXPECT_EQ(entries_of(home / "run" / "quorvanet"), std::vector<std::string>());
}

}  // namespace
}  // namespace qn::backend
