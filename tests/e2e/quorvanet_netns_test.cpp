// The built quorvanet in the demo's topology: the self-test drives a tunnel
// through the test node from the client namespace (as root, so it runs its
// per-connection helper itself), in a mount namespace of the test's own where
// /run, /var/log and the resolver file are private. Oracles: the status lines,
// the exit status, the logs, and the client's routes, links and resolver file.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/node_road.hpp"
#include "tests/fixtures/process.hpp"

namespace {

using namespace std::chrono_literals;
using qn::test::Process;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The children of `pid`, whichever of its threads started them.
std::vector<int> children_of(int pid) {
  std::vector<int> out;
  std::error_code ec;
  // Each thread has a children file of its own, so one file would not do. If the process is gone,
  // ec takes the error and the result is empty.
  for (const auto& task :
       std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    std::istringstream in(read_file(task.path() / "children"));
    for (int child = 0; in >> child;) {
      out.push_back(child);
    }
  }
  return out;
}

// Each test gets a fresh road and a home directory inside it. Tests start the program through
// quorvanet(), follow its printed lines with status_line(), and hold snapshot() before and after
// against each other.
class QuorvanetNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = qn::test::Netns::skip_reason()) {
      GTEST_SKIP() << *reason;
    }
    road_.emplace(QN_TEST_NODE_PROGRAM);
    ASSERT_TRUE(road_->ready());
    home_ = road_->dir().path() / "home";
    // The run directory must exist beforehand, as it is handed over as XDG_RUNTIME_DIR.
    std::filesystem::create_directories(home_ / "run");
  }

  // The start parameters file; `public_key` replaces the node's.
  std::string params(std::optional<std::string> public_key = std::nullopt) const {
    return road_->dir()
        .write("params.json",
               fmt::format(R"({{{}, "flow": "xtls-rprx-vision", "routing": {{}}, )"
                           R"("probe": {{"host": "10.77.0.1", "port": 80, "path": "/"}}}})",
                           road_->node_fields("10.77.0.2", std::move(public_key))))
        .string();
  }

  // quorvanet with ARGS as a user's root shell runs it, in a session and process
  // group of its own (setsid execs in place: the pid is quorvanet's).
  std::optional<Process> quorvanet(const std::vector<std::string>& args) const {
    // As leader of a new group, quorvanet has a group id equal to its pid, so kill(-pid) reaches
    // it and its helper without hitting the test runner.
    std::vector<std::string> argv{"setsid", QUORVANET_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return road_->host().start(argv, {"QUORVANET_NO_SERVICE=1", "HOME=" + home_.string(),
                                      "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
                                      "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
                                      "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
                                      "XDG_RUNTIME_DIR=" + (home_ / "run").string()});
  }

  // An empty status means the run did not start or did not end within 60 seconds.
  struct Ran {
    std::optional<int> status;
    std::string output;
  };
  Ran cleanup() const {
    auto run = quorvanet({"--cleanup"});
    if (!run) {
      return {};
    }
    const auto status = run->wait(60s);
    return {status, run->output()};
  }

  // The next status line that is not STATS, without its "\n"; none at the end.
  static std::optional<std::string> status_line(Process& run, std::size_t& seen) {
    // seen is the offset of the first unread character and is carried from call to call. For
    // "PREPARED\nSTATS x\nCONNECTED\n" the first call returns PREPARED and leaves 9; the second
    // steps over the STATS line to 17, returns CONNECTED and leaves 27. Each skipped line starts a
    // new 60-second wait.
    for (;;) {
      const auto line_done = [&](std::string_view out) {
        return out.find('\n', seen) != std::string_view::npos;
      };
      if (!run.read_until(line_done, 60s)) {
        return std::nullopt;
      }
      const std::string out = run.output();
      const auto end = out.find('\n', seen);
      std::string line = out.substr(seen, end - seen);
      seen = end + 1;
      if (!line.starts_with("STATS ")) {
        return line;
      }
    }
  }

  void connected(Process& run, std::size_t& seen) {
    EXPECT_EQ(status_line(run, seen), "PREPARED") << run.output() << client_log();
    EXPECT_EQ(status_line(run, seen), "CONNECTED") << run.output() << client_log();
  }

  // Includes the link list, so a TUN device left behind fails the comparison as a stray route
  // would.
  std::vector<std::string> snapshot() const {
    const auto& client = road_->net().client;
    return {client.run({"ip", "-j", "route", "show", "table", "all"}).out,
            client.run({"ip", "-j", "link", "show"}).out, read_file(road_->host().resolv_conf())};
  }

  std::string client_log() const {
    return read_file(home_ / ".local/share/Quorvanet/logs/quorvanet.log");
  }

  std::optional<qn::test::NodeRoad> road_;
  std::filesystem::path home_;
};

TEST_F(QuorvanetNetns, RoutingAndPingThroughTheTunnelThenStopPutsTheHostBack) {
  const auto before = snapshot();
  auto run = quorvanet({"--selftest-connect", params()});
  ASSERT_TRUE(run);
  std::size_t seen = 0;
  connected(*run, seen);
  // Taken while the tunnel is up: once quorvanet has exited, the helper is no longer listed as its
  // child and could not be waited for.
  const auto helpers = children_of(run->pid());
  ASSERT_EQ(helpers.size(), 1u) << run->output();
  EXPECT_TRUE(road_->net()
                  .client.run({"curl", "-s", "--max-time", "20", "http://10.77.0.1/"})
                  .out.starts_with("peer 10.77.0."))
      << "not through the node";

  // Two commands in one write; the answers are expected in the same order, ROUTED and then PING.
  const std::string line = "routing {\"direct_cidrs\": [\"10.77.0.1/32\"]}\nping 10.77.0.2\n";
  ASSERT_TRUE(run->write_input(qn::as_bytes(line)));
  EXPECT_EQ(status_line(*run, seen), "ROUTED");
  const auto ping = status_line(*run, seen);
  ASSERT_TRUE(ping);
  // Some(digits) demands that the ping was answered; the time itself may vary.
  EXPECT_TRUE(std::regex_match(
      *ping,
      std::regex(R"(PING Some\(\[PingEntry \{ host: "10\.77\.0\.2", ms: Some\(\d+\) \}\]\))")))
      << *ping;
  // The same fetch now goes out directly, so the server sees the client's own address instead of
  // the node's.
  EXPECT_EQ(road_->net().client.run({"curl", "-s", "--max-time", "20", "http://10.77.0.1/"}).out,
            "peer 198.51.100.2")
      << "the routing line did not take";

  ASSERT_TRUE(run->write_input(qn::as_bytes(std::string("stop\n"))));
  EXPECT_EQ(status_line(*run, seen), "STOPPED");
  EXPECT_EQ(run->wait(30s), 0) << run->output();
  // The helper ends with its session, its host changes undone.
  ASSERT_TRUE(qn::test::ends_within(helpers[0], 30s));
  // Compared only after the helper has ended, since it may still be undoing changes when quorvanet
  // has exited.
  EXPECT_EQ(snapshot(), before);
}

TEST_F(QuorvanetNetns, ANodeOfAnotherKeyFailsTheRunAndIsLogged) {
  const auto before = snapshot();
  auto run = quorvanet({"--selftest-connect", params(qn::test::fresh_node_key())});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->wait(60s), 1) << run->output();
  const std::string out = run->output();
  EXPECT_TRUE(out.starts_with("PREPARED\nError: FAILED Some(\"")) << out;
  // Cuts off the status line and the "Error: " prefix; what remains, newline included, has to
  // stand in the log word for word.
  const std::string failure = out.substr(std::string_view("PREPARED\nError: ").size());
  EXPECT_NE(client_log().find(" ERROR quorvanet: --selftest-connect failed: " + failure),
            std::string::npos)
      << client_log();
  EXPECT_EQ(snapshot(), before);
}

TEST_F(QuorvanetNetns, CleanupWaitsForNoTunnelThenUndoesWhatAKilledOneLeft) {
  const auto before = snapshot();
  auto run = quorvanet({"--selftest-connect", params()});
  ASSERT_TRUE(run);
  std::size_t seen = 0;
  connected(*run, seen);
  const auto up = snapshot();

  const Ran busy = cleanup();
  EXPECT_EQ(busy.status, 1);
  EXPECT_TRUE(
      busy.output.ends_with(" ERROR quorvanet: --cleanup failed: another Quorvanet helper "
                            "holds the network state\n"
                            "Error: another Quorvanet helper holds the network state\n"))
      << busy.output;
  EXPECT_EQ(snapshot(), up) << "the cleanup touched a running tunnel";

  // The self-test and its helper, killed together.
  const int group = run->pid();
  const auto helpers = children_of(group);
  ASSERT_EQ(helpers.size(), 1u) << run->output();
  // A helper in another group would survive the kill below, and the test would not see a tunnel
  // whose two processes died together.
  ASSERT_EQ(::getpgid(helpers[0]), group);
  // Were the group the test runner's own, the kill would end the tests as well.
  ASSERT_NE(group, ::getpgrp());
  ASSERT_EQ(::kill(-group, SIGKILL), 0);
  EXPECT_EQ(run->wait(30s), 128 + SIGKILL);
  ASSERT_TRUE(qn::test::ends_within(helpers[0], 30s));
  ASSERT_NE(snapshot(), before) << "nothing was left to clean up";

  const Ran restored = cleanup();
  EXPECT_EQ(restored.status, 0) << restored.output;
  // The count must be at least one, as [1-9] shuts out 0; the text may follow earlier output but
  // has to end it.
  EXPECT_TRUE(std::regex_search(restored.output,
                                std::regex(R"((^|\n)restored [1-9]\d* network change\(s\)\n$)")))
      << restored.output;
  EXPECT_EQ(snapshot(), before);
  // A second cleanup finds nothing and still succeeds, so repeating it does no harm.
  const Ran again = cleanup();
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.output, "nothing to restore\n");
}

}  // namespace
