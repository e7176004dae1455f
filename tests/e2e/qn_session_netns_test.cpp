// qn-session end to end: a client namespace with two physical links into a
// gateway namespace whose loopback carries an HTTP server (10.77.0.1:80) and the
// test node (10.77.0.2:443, also known as 10.77.0.3). qn-session runs in a mount
// namespace of the test's own: a tmpfs over /run, the test's resolver and hosts
// files bound over the real ones, and a resolvectl stand-in over /usr/sbin.
// Oracles: ip -j route, the resolver file, rp_filter, the journal and the log.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "tests/fixtures/netns.hpp"
#include "tests/fixtures/node_road.hpp"
#include "tests/fixtures/process.hpp"
#include "tests/fixtures/resolvectl_stand_in.hpp"
#include "tests/fixtures/two_links.hpp"

namespace {

using namespace std::chrono_literals;
using qn::test::Netns;
using qn::test::Process;
using qn::test::TempDir;

// /run is a private tmpfs here, so this path must be read through road_->host(); opened from the
// test process it would name a different file.
constexpr const char* kJournal = "/run/quorvanet/netstate.json";
constexpr const char* kRpAll = "/proc/sys/net/ipv4/conf/all/rp_filter";
constexpr const char* kRpPh0 = "/proc/sys/net/ipv4/conf/ph0/rp_filter";
constexpr const char* kResolv = "nameserver 127.0.0.53\n";
constexpr const char* kHosts =
    "127.0.0.1 localhost\n10.77.0.2 node.test\n10.77.0.3 node.test\n2001:db8::2 node.test\n";
constexpr const char* kBusy = "another Quorvanet helper holds the network state";

std::size_t count_of(std::string_view out, std::string_view text) {
  std::size_t seen = 0;
  for (auto at = out.find(text); at != std::string_view::npos; at = out.find(text, at + 1)) {
    ++seen;
  }
  return seen;
}

// Matches complete lines: "up" is found in "up\n" and in "x\nup\n", but not in "setup\n" or in a
// last line whose newline has not arrived yet.
bool has_line(std::string_view out, std::string_view line) {
  const std::string whole = fmt::format("\n{}\n", line);
  return out.starts_with(whole.substr(1)) || out.find(whole) != std::string_view::npos;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Collects the first capture group of each match, in text order; on a journal this gives the
// entries in the order the document lists them.
std::vector<std::string> matches(const std::string& text, const char* pattern) {
  std::vector<std::string> out;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

struct Params {
  std::string server = "node.test";
  int probe_port = 80;  // 0: the file names none, so the default API probe applies
  std::string routing = "{}";
};

// One running qn-session and how to reach it.
struct Running {
  Process process;
  int pid;  // qn-session itself, also inside a PID namespace of its own

  // The output once it said `line` or ended.
  std::string await_line(std::string_view line) {
    // The wait also ends at 60 seconds or when the process exits, and its result is dropped, so
    // callers must test the returned output with has_line().
    process.read_until([&](std::string_view out) { return has_line(out, line); }, 60s);
    return process.output();
  }
  // One watchdog round: "check true" or "check false".
  std::string check() {
    // Both answers are counted because either may come: with {1, 0} before the signal and {1, 1}
    // after it, the round answered "check false".
    const auto rounds = [](std::string_view out) {
      return std::pair{count_of(out, "check true\n"), count_of(out, "check false\n")};
    };
    // Counted before the signal goes out; a quick answer would otherwise land in this count and
    // the wait would run to its limit.
    const auto before = rounds(process.output());
    ::kill(pid, SIGUSR1);
    process.read_until([&](std::string_view out) { return rounds(out) != before; }, 30s);
    const auto after = rounds(process.output());
    if (after.first > before.first) {
      return "check true";
    }
    return after.second > before.second ? "check false" : "no answer";
  }
  // SIGTERM, then the exit status.
  std::optional<int> terminate() {
    ::kill(pid, SIGTERM);
    await_line("down 0");
    return process.wait(30s);
  }
};

// Gives each test its own road, strict rp_filter values and mounts. The usual course is to take
// snapshot(), drive a session through Running, and compare again once it has ended, so the session
// must be stopped before the last comparison.
class SessionE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = Netns::skip_reason()) {
      GTEST_SKIP() << *reason;
    }
    qn::test::NodeRoadOptions options;
    options.more_gateway_addresses = {"10.77.0.3/32"};
    options.resolv_conf = kResolv;
    road_.emplace(QN_TEST_NODE_PROGRAM, std::move(options));
    ASSERT_TRUE(road_->ready());
    // Strict, so the session has something to relax and put back.
    auto strict = qn::test::run_all(road_->net().client,
                                    {
                                        {"sysctl", "-q", "-w", "net.ipv4.conf.all.rp_filter=1"},
                                        {"sysctl", "-q", "-w", "net.ipv4.conf.ph0.rp_filter=1"},
                                    });
    ASSERT_TRUE(strict) << fmt::format("{:#}", strict.error());
    const auto& mounts = road_->host().mounts();
    ASSERT_TRUE(mounts.bind(dir().write("hosts", kHosts).string(), "/etc/hosts"));
    ASSERT_TRUE(qn::test::install_resolvectl_stand_in(mounts, dir().path()));
    guard_ = {"--netns", road_->host().netns_id(), "--resolv-conf", road_->host().resolv_conf_id()};
  }

  const TempDir& dir() const { return road_->dir(); }
  const Netns& client() const { return road_->net().client; }

  std::string write_params(const Params& p) {
    const std::string probe =
        p.probe_port == 0
            ? ""
            : fmt::format(R"(, "probe": {{"host": "10.77.0.1", "port": {}, "path": "/"}})",
                          p.probe_port);
    const std::string text =
        fmt::format(R"({{{}, "dns": ["10.77.0.53", "not an address"], "routing": {}{}}})",
                    road_->node_fields(p.server), p.routing, probe);
    return dir().write("params.json", text).string();
  }

  // qn-session inside the mount namespace; `own_pids` gives it a PID namespace of
  // its own, where it is PID 1 and so takes the resolvectl road.
  Running spawn(std::vector<std::string> args, bool own_pids = false) {
    // Order matters: each wrapper executes what follows it, so the namespace prefix comes first,
    // then unshare, then env, and qn-session's own flags last.
    std::vector<std::string> argv = road_->host().mounts().exec_prefix();
    if (own_pids) {
      // -f makes unshare fork, since the PID namespace applies to its children and not to itself;
      // --kill-child ends qn-session if unshare dies, and --mount-proc gives the new namespace a
      // matching /proc.
      argv.insert(argv.end(), {"unshare", "-p", "-f", "--kill-child", "--mount-proc"});
    }
    argv.insert(argv.end(), {"env", "QUORVANET_DEBUG=1", QN_SESSION_PROGRAM});
    argv.insert(argv.end(), guard_.begin(), guard_.end());
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = Process::spawn(std::move(argv));
    EXPECT_TRUE(p) << fmt::format("{:#}", p.error());
    int pid = p->pid();
    if (own_pids) {
      // unshare forks qn-session; env and nsenter exec in place.
      for (int tries = 0; tries < 2000; ++tries) {
        // Read from the test's own /proc, so the number is the outer pid, the one kill() needs;
        // inside its namespace qn-session sees itself as 1.
        const std::string children = read_file(fmt::format("/proc/{}/task/{}/children", pid, pid));
        if (!children.empty()) {
          // stoi takes the leading number; unshare has a single child. If none shows up in 2000
          // tries of 5 ms, about 10 seconds, pid stays unshare's.
          pid = std::stoi(children);
          break;
        }
        ::usleep(5000);  // waiting for unshare's fork; not a test sleep
      }
    }
    return Running{std::move(*p), pid};
  }
  Running start(const Params& p, std::vector<std::string> flags = {}, bool own_pids = false) {
    flags.insert(flags.begin(), write_params(p));
    return spawn(std::move(flags), own_pids);
  }
  // A start that fails: its output once it has exited with status 1.
  std::string failed_start(const Params& p) {
    Running r = start(p);
    EXPECT_EQ(r.process.wait(60s), 1) << r.process.output();
    return r.process.output();
  }

  // The host state a session must put back, kept as raw text: any difference in a route's fields
  // or order fails the comparison, as does a change in the resolver file or the two rp_filter
  // values.
  std::vector<std::string> snapshot() {
    return {client().run({"ip", "-j", "route", "show", "table", "all"}).out,
            client().run({"ip", "-6", "-j", "route", "show", "table", "all"}).out,
            read_file(road_->host().resolv_conf()), client().run({"cat", kRpAll, kRpPh0}).out};
  }
  bool journal_exists() { return road_->host().run({"test", "-e", kJournal}).status == 0; }
  std::string journal() { return road_->host().run({"cat", kJournal}).out; }
  std::string curl() {
    return client().run({"curl", "-s", "--max-time", "20", "http://10.77.0.1/"}).out;
  }
  std::string route(const std::string& dest) {
    const std::string all = client().run({"ip", "-j", "route", "show", dest}).out;
    return all == "[]\n" || all.empty() ? "" : all;
  }
  void ip_ok(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "ip");
    ASSERT_EQ(client().run(argv).status, 0) << fmt::format("{}", fmt::join(argv, " "));
  }

  std::optional<qn::test::NodeRoad> road_;
  // Passed to each qn-session that spawn() starts, ahead of the test's own arguments.
  std::vector<std::string> guard_;
};

TEST_F(SessionE2e, UpDirectAndThroughTheNodeThenDownPutsEverythingBack) {
  const auto before = snapshot();
  struct Case {
    const char* name;
    std::string routing;
    bool direct;
  };
  const Case cases[] = {
      {"direct by a range rule", R"({"direct_cidrs": ["10.77.0.1/32"]})", true},
      {"through the node", "{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Running s = start({.routing = c.routing});
    ASSERT_TRUE(has_line(s.await_line("up"), "up")) << s.process.output();
    EXPECT_TRUE(s.process.output().contains("node probe OK"));
    const std::string body = curl();
    if (c.direct) {
      EXPECT_EQ(body, "peer 198.51.100.2");
    } else {
      EXPECT_TRUE(body.starts_with("peer 10.77.0.")) << body;
    }
    // Two IPv4 addresses of the name, each with its host route; the IPv6 one is left out.
    for (const char* node : {"10.77.0.2", "10.77.0.3"}) {
      EXPECT_TRUE(route(node).contains(R"("gateway":"198.51.100.1","dev":"ph0")")) << route(node);
    }
    const std::string doc = journal();
    // Nine changes: two host routes to the node, four half-range routes, two rp_filter values and
    // the resolver file. The custom raw-string delimiter is needed because the pattern itself
    // contains )".
    EXPECT_EQ(matches(doc, R"re("kind": "(\w+)")re"),
              (std::vector<std::string>{"route", "route", "route", "route", "route", "route",
                                        "sysctl", "sysctl", "file"}))
        << doc;
    EXPECT_EQ(matches(doc, R"re("dest": "([^"]+)")re"),
              (std::vector<std::string>{"10.77.0.2", "10.77.0.3", "0.0.0.0", "128.0.0.0",
                                        "::", "8000::"}));
    EXPECT_EQ(read_file(road_->host().resolv_conf()),
              "# Generated by Quorvanet; the previous file is restored on disconnect.\n"
              "nameserver 10.77.0.53\n");
    EXPECT_EQ(s.terminate(), 0) << s.process.output();
    EXPECT_FALSE(journal_exists());
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(SessionE2e, ResolvectlRoadRevertsAndAFailingDnsVerbRollsTheStartBack) {
  const auto before = snapshot();
  {
    Running s = start({}, {}, true);
    ASSERT_TRUE(has_line(s.await_line("up"), "up")) << s.process.output();
    EXPECT_TRUE(read_file(dir().path() / "calls").contains("dns qntun0 10.77.0.53\n"));
    // The TUN is gone before the revert runs; the stop still counts no failure.
    EXPECT_EQ(s.terminate(), 0) << s.process.output();
    EXPECT_TRUE(read_file(dir().path() / "calls").contains("revert qntun0\n"));
    EXPECT_EQ(snapshot(), before);
  }
  std::ofstream(dir().path() / "fail") << "dns";
  Running s = start({}, {}, true);
  EXPECT_EQ(s.process.wait(60s), 1);
  EXPECT_TRUE(s.process.output().contains(
      "network setup failed (rolled back, 0 undo step(s) failed): `resolvectl dns qntun0 "
      "10.77.0.53` failed: " +
      std::string(qn::test::kResolvectlRefusal) + "\n"))
      << s.process.output();
  EXPECT_FALSE(journal_exists());
  EXPECT_EQ(snapshot(), before);
}

TEST_F(SessionE2e, FailedStartsLeaveNoJournalAndChangeNothing) {
  {
    SCOPED_TRACE("another tunnel's split route");
    ip_ok({"tuntap", "add", "mode", "tun", "qnother"});
    ip_ok({"link", "set", "qnother", "up"});
    ip_ok({"route", "add", "0.0.0.0/1", "dev", "qnother"});
    const std::string index = client().run({"cat", "/sys/class/net/qnother/ifindex"}).out;
    const auto before = snapshot();
    const std::string out = failed_start({});
    // The index file ends in a newline, which is cut off: "7\n" gives "other-vpn:7".
    EXPECT_TRUE(has_line(out, fmt::format("other-vpn:{}", index.substr(0, index.size() - 1))))
        << out;
    EXPECT_FALSE(journal_exists());
    EXPECT_EQ(snapshot(), before);
    // Deleting the link also removes its route, so the snapshot for the next two blocks starts
    // from the plain host.
    ip_ok({"link", "del", "qnother"});
  }
  const auto before = snapshot();
  {
    SCOPED_TRACE("a dead probe port");
    const std::string out = failed_start({.probe_port = 81});
    EXPECT_TRUE(has_line(out, "node probe failed (no route was changed)")) << out;
    EXPECT_FALSE(journal_exists());
    EXPECT_EQ(snapshot(), before);
  }
  {
    SCOPED_TRACE("a second session while one is up");
    Running first = start({});
    ASSERT_TRUE(has_line(first.await_line("up"), "up")) << first.process.output();
    const auto up = snapshot();
    const std::string doc = journal();
    const std::string out = failed_start({});
    EXPECT_TRUE(has_line(out, kBusy)) << out;
    EXPECT_EQ(journal(), doc);
    EXPECT_EQ(snapshot(), up);
    EXPECT_EQ(first.terminate(), 0);
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(SessionE2e, ACrashAtEverySaveIsRecoveredByAFreshProcess) {
  const auto before = snapshot();
  bool came_up = false;
  // Raises the kill point by one until a run gets past its last save and prints "up"; the limit of
  // 30 stops the loop if that does not happen.
  for (int k = 1; k <= 30 && !came_up; ++k) {
    SCOPED_TRACE(fmt::format("killed after save {}", k));
    Running s = start({}, {"--die-after-save", std::to_string(k)});
    s.process.read_until([](std::string_view out) { return has_line(out, "up"); }, 60s);
    came_up = has_line(s.process.output(), "up");
    if (came_up) {
      // Past the last save: killed once it is up.
      ::kill(s.pid, SIGKILL);
    }
    // The status is 137, 128 plus signal 9, whether qn-session died at a save or the test killed
    // it.
    ASSERT_EQ(s.process.wait(30s), 128 + SIGKILL) << s.process.output();
    ASSERT_TRUE(journal_exists());
    if (k == 3) {
      // This time the next start recovers, and then runs.
      Running next = start({});
      EXPECT_TRUE(has_line(next.await_line("up"), "up")) << next.process.output();
      EXPECT_TRUE(next.process.output().contains(
          "recovered 2 network change(s) left by a previous session"))
          << next.process.output();
      EXPECT_EQ(next.terminate(), 0);
    } else {
      Running recover = spawn({"--recover"});
      EXPECT_EQ(recover.process.wait(30s), 0);
      // A run killed after save k leaves k - 1 changes to undo: 0 for the first save, 2 for the
      // third, which the branch above expects in the log. A run that came up left the full nine.
      const std::string want = came_up ? "9" : std::to_string(k - 1);
      EXPECT_TRUE(has_line(recover.process.output(), want)) << recover.process.output();
    }
    EXPECT_FALSE(journal_exists());
    EXPECT_EQ(snapshot(), before);
  }
  // Without this, 30 runs that all died early would pass.
  EXPECT_TRUE(came_up);
}

TEST_F(SessionE2e, TheWatchdogFollowsThePhysicalNetwork) {
  // One node address reached through ph1 before the tunnel comes up.
  ip_ok({"route", "add", "10.77.0.3/32", "via", "203.0.113.1", "dev", "ph1"});
  Running s = start({.routing = R"({"direct_cidrs": ["10.77.0.1/32"]})"});
  ASSERT_TRUE(has_line(s.await_line("up"), "up")) << s.process.output();
  const auto log = [&] { return s.process.output(); };

  // A watched route that cannot come back is dropped from the watch, for good.
  ip_ok({"link", "set", "ph1", "down"});
  // Taking ph1 down removes the route added above, and it cannot be put back while the link is
  // down.
  EXPECT_EQ(s.check(), "check false");
  EXPECT_TRUE(log().contains("1 physical route(s) could not be restored; no longer watching them"));
  EXPECT_EQ(s.check(), "check false");
  // Still one after two rounds: the second did not try the dropped route again.
  EXPECT_EQ(count_of(log(), "vanished with the gateway unchanged"), 1u);
  ip_ok({"link", "set", "ph1", "up"});
  // Raising the link does not bring back its static routes, so a default through it is added by
  // hand; it becomes the fallback once ph0's default is deleted below.
  ip_ok({"route", "add", "default", "via", "203.0.113.1", "dev", "ph1", "metric", "600"});

  // A node route deleted by hand comes back, and the protector looks again.
  const std::string bound =
      fmt::format("protected sockets bound to interface #{}", road_->net().ph0);
  EXPECT_EQ(curl(), "peer 198.51.100.2");
  const std::size_t bound_before = count_of(log(), bound);
  ip_ok({"route", "del", "10.77.0.2/32"});
  EXPECT_EQ(s.check(), "check true");
  EXPECT_TRUE(route("10.77.0.2").contains(R"("gateway":"198.51.100.1","dev":"ph0")"));
  // Two in total: one from the ph1 route dropped earlier and one from the deletion just made, both
  // logged with ph0 as the egress.
  EXPECT_EQ(count_of(log(), fmt::format("1 physical route(s) vanished with the gateway unchanged "
                                        "(Egress {{ if_index: {}, gateway: Some(198.51.100.1) }}); "
                                        "putting them back",
                                        road_->net().ph0)),
            2u);
  EXPECT_EQ(curl(), "peer 198.51.100.2");
  EXPECT_EQ(count_of(log(), bound), bound_before + 1);

  // The preferred default goes while a journal save fails: the move is retried.
  ASSERT_EQ(road_->host().run({"mkdir", "/run/quorvanet/netstate.json.tmp"}).status, 0);
  // The directory just made occupies the journal's temporary name, so a save cannot create its
  // file there; unlike file permissions, this stops root as well.
  ip_ok({"route", "del", "default", "via", "198.51.100.1", "dev", "ph0"});
  EXPECT_EQ(s.check(), "check false");
  EXPECT_TRUE(log().contains("moving the node routes failed: "));
  ASSERT_EQ(road_->host().run({"rmdir", "/run/quorvanet/netstate.json.tmp"}).status, 0);
  EXPECT_EQ(s.check(), "check true");
  const std::string moved = fmt::format(
      "physical network changed (Some(Egress {{ if_index: {}, gateway: Some(198.51.100.1) }}) → "
      "Egress {{ if_index: {}, gateway: Some(203.0.113.1) }}); moving the node routes",
      road_->net().ph0, road_->net().ph1);
  // One line for the failed attempt and one for the retry, both still naming ph0 as the old
  // egress: a failed move must not be remembered as done.
  EXPECT_EQ(count_of(log(), moved), 2u) << log();
  for (const char* node : {"10.77.0.2", "10.77.0.3"}) {
    EXPECT_TRUE(route(node).contains(R"("gateway":"203.0.113.1","dev":"ph1")")) << route(node);
  }
  EXPECT_TRUE(journal().contains(R"("gateway": "203.0.113.1")"));
  // The split routes stay through the tunnel.
  EXPECT_TRUE(route("0.0.0.0/1").contains(R"("dev":"qntun0")")) << route("0.0.0.0/1");

  // No physical network at all: nothing changes.
  ip_ok({"route", "del", "default", "via", "203.0.113.1", "dev", "ph1"});
  const auto without = snapshot();
  EXPECT_EQ(s.check(), "check false");
  EXPECT_EQ(snapshot(), without);
  EXPECT_EQ(s.terminate(), 0) << log();
}

TEST_F(SessionE2e, AFailingPathProbeRebuildsOnceThenHoldsBack) {
  const auto before = snapshot();
  Running s = start({}, {"--path-probe-fails"});
  ASSERT_TRUE(has_line(s.await_line("up"), "up")) << s.process.output();
  EXPECT_EQ(s.check(), "check true");
  EXPECT_TRUE(s.process.output().contains(
      "the physical path fails a connect() probe with all routes present"));
  EXPECT_TRUE(route("10.77.0.2").contains(R"("dev":"ph0")"));
  // The probe still fails, yet the count of rebuilds stays at one: the second round reports the
  // failure instead of rebuilding again.
  EXPECT_EQ(s.check(), "check false");
  EXPECT_EQ(count_of(s.process.output(), "rebuilding them"), 1u);
  EXPECT_EQ(s.terminate(), 0);
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
