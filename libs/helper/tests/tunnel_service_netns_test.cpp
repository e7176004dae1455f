// The tunnel service mode, `quorvanet --service`, in a network and mount namespace
// of the test's own (its socket lives on the private /run): who is admitted, one
// client window at a time, the socket's modes, SIGTERM, and accept failures that
// pass.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string_view>
#include <thread>

#include "helper/event_channel.hpp"
#include "tests/fixtures/fifo.hpp"
#include "tests/fixtures/file_text.hpp"
#include "tests/fixtures/line_client.hpp"
#include "tests/fixtures/node_road.hpp"
#include "tests/fixtures/privileged_rig.hpp"
#include "tests/fixtures/unsanitized_program.hpp"

namespace {

using namespace std::chrono_literals;
using qn::test::ClientEnd;
using qn::test::file_text;
using qn::test::kNobody;
using qn::test::PrivilegedRig;
using qn::test::Process;

constexpr const char* kSocket = "/run/quorvanetd/quorvanetd.sock";
const std::string kListening =
    "INFO  quorvanet::helper::service: service listening on /run/quorvanetd/quorvanetd.sock\n";
const std::regex kHello(
    R"re(\{"evt":"hello","token":"","version":1,"pid":[1-9]\d*,"app_version":"0\.4\.9"\})re");
const std::string kNotOwner = R"({"evt":"result","cmd":"hello","ok":false,"error":"not-owner"})";
const std::string kBusy =
    R"({"evt":"result","cmd":"hello","ok":false,"error":"another Quorvanet window is using the service"})";

// Prints the service's first line; after a refusal also "eof" once the service
// has closed the connection.
constexpr const char* kClient = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.settimeout(20)
f = s.makefile("rb")
line = f.readline().decode()
print(line, end="")
if '"ok":false' in line:
    print("eof" if f.readline() == b"" else "more", flush=True)
)";

// The service mode of the built program (or of `program`).
std::vector<std::string> service_argv(std::string program = QUORVANET_PROGRAM) {
  return {std::move(program), "--service"};
}

// A root client inside `mounts`, held open by the test, greeted.
std::optional<ClientEnd> greeted_client(const qn::test::MountNamespace& mounts) {
  int fd = -1;
  mounts.on_thread_inside([&] {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", kSocket);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  });
  ClientEnd end(fd);
  const auto hello = end.line(10s);
  if (!hello || !std::regex_match(*hello, kHello)) {
    ADD_FAILURE() << "no hello: " << hello.value_or("(none)");
    return std::nullopt;
  }
  return end;
}

bool listening(Process& run) {
  return run.read_until([](std::string_view out) { return out.find(kListening) != out.npos; }, 20s);
}

class TunnelServiceNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = qn::test::Netns::skip_reason()) {
      GTEST_SKIP() << *reason;
    }
    rig_.emplace();
    ASSERT_TRUE(rig_->ready());
  }

  std::optional<Process> service(std::optional<unsigned> owner,
                                 const std::vector<std::string>& env = {},
                                 std::string program = QUORVANET_PROGRAM) {
    auto argv = service_argv(std::move(program));
    if (owner) {
      argv.insert(argv.end(), {"--owner-uid", std::to_string(*owner)});
    }
    auto run = rig_->start(argv, env);
    if (run && !listening(*run)) {
      ADD_FAILURE() << "the service did not listen: " << run->output();
    }
    return run;
  }

  // What a client of `uid` (root when none) is told.
  std::string client(std::optional<unsigned> uid = std::nullopt) {
    const auto said = rig_->python(kClient, {kSocket}, uid);
    EXPECT_EQ(said.status, 0) << said.out;
    return said.out;
  }

  std::optional<ClientEnd> held_client() { return greeted_client(rig_->mounts()); }

  // Waits until the service has let its client go, so the next one is not busy.
  static void await_disconnect(Process& run, int nth) {
    EXPECT_TRUE(run.read_until(
        [&](std::string_view out) {
          int seen = 0;
          for (auto at = out.find("client disconnected"); at != out.npos;
               at = out.find("client disconnected", at + 1)) {
            ++seen;
          }
          return seen >= nth;
        },
        20s))
        << run.output();
  }

  // SIGTERM: exit 0, nothing more logged, the socket gone.
  void terminate(Process& run) {
    const std::string before = run.output();
    ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
    EXPECT_EQ(run.wait(20s), 0) << run.output();
    EXPECT_EQ(run.output(), before);
    EXPECT_NE(rig_->run({"test", "-e", kSocket}).status, 0) << "the socket is still there";
  }

  std::optional<PrivilegedRig> rig_;
};

TEST_F(TunnelServiceNetns, OnlyTheOwnerAndRootAreServed) {
  struct Case {
    const char* name;
    std::optional<unsigned> owner;
    std::vector<std::string> env;
    bool root_admitted;
    bool nobody_admitted;
    const char* refusal_log;  // for uid 65534
  };
  const std::vector<Case> cases{
      {"owner 65534", kNobody, {}, true, true, nullptr},
      {"owner 1000",
       1000,
       {},
       true,
       false,
       "WARN  quorvanet::helper::service: refused a client of uid Some(65534): the service was "
       "installed for uid Some(1000)\n"},
      {"no owner",
       std::nullopt,
       {},
       true,
       false,
       "WARN  quorvanet::helper::service: refused a client of uid Some(65534): the service was "
       "installed for uid None\n"},
      {"no owner, SUDO_UID", std::nullopt, {"SUDO_UID=65534"}, true, true, nullptr},
      {"no owner, PKEXEC_UID", std::nullopt, {"PKEXEC_UID=65534"}, true, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = service(c.owner, c.env);
    ASSERT_TRUE(run);
    int served = 0;
    for (const auto& [uid, admitted] :
         {std::pair<std::optional<unsigned>, bool>{std::nullopt, c.root_admitted},
          {kNobody, c.nobody_admitted}}) {
      const std::string said = client(uid);
      if (admitted) {
        EXPECT_TRUE(std::regex_match(said.substr(0, said.find('\n')), kHello)) << said;
        await_disconnect(*run, ++served);
      } else {
        EXPECT_EQ(said, kNotOwner + "\neof\n");
      }
    }
    if (c.refusal_log) {
      EXPECT_NE(run->output().find(c.refusal_log), std::string::npos) << run->output();
    }
    terminate(*run);
  }
}

TEST_F(TunnelServiceNetns, ASecondWindowIsToldTheServiceIsBusy) {
  auto run = service(std::nullopt);
  ASSERT_TRUE(run);
  auto first = held_client();
  ASSERT_TRUE(first);
  EXPECT_EQ(client(), kBusy + "\neof\n");
  // The first window is undisturbed.
  ASSERT_TRUE(first->send("{\"cmd\":\"stop\"}\n"));
  EXPECT_EQ(first->line(10s), R"({"evt":"state","state":"stopped","detail":null})");
  EXPECT_EQ(first->line(10s), R"({"evt":"result","cmd":"stop","ok":true,"error":null})");
  terminate(*run);
  EXPECT_EQ(first->line(10s), std::nullopt) << "the client outlived the service";
}

TEST_F(TunnelServiceNetns, AFileAtThePathIsReplacedBySocketOfTheRightModes) {
  ASSERT_EQ(rig_->run({"sh", "-c", fmt::format("mkdir -p /run/quorvanetd && echo x > {}", kSocket)})
                .status,
            0);
  auto run = service(std::nullopt);
  ASSERT_TRUE(run);
  EXPECT_EQ(rig_->run({"stat", "-c", "%a %F", "/run/quorvanetd", kSocket}).out,
            "755 directory\n666 socket\n");
  terminate(*run);
}

// Four processes connecting in a loop and closing at once; the three forked ones
// end with the first.
constexpr const char* kFlood = R"(
import os, socket, sys
first = os.getpid()
for _ in range(3):
    if os.fork() == 0:
        break
while os.getpid() == first or os.getppid() == first:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(sys.argv[1])
    except OSError:
        pass
    s.close()
)";

// Refused one after another by four processes, each reply read to its end; after
// a pause, one more. Prints the seconds the first part took, rounded up.
constexpr const char* kRefusedInTurn = R"(
import os, socket, sys, time
def refused():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sys.argv[1])
    while s.recv(4096):
        pass
    s.close()
start = time.monotonic()
children = []
for _ in range(4):
    pid = os.fork()
    if pid == 0:
        for _ in range(int(sys.argv[2]) // 4):
            refused()
        os._exit(0)
    children.append(pid)
for pid in children:
    os.waitpid(pid, 0)
print(int(time.monotonic() - start) + 1, flush=True)
time.sleep(1.2)
refused()
)";

// Another user's flood must not hide SIGTERM from the accept loop. A lost signal
// never ends the service; the bound leaves room for a slow exit on a loaded
// machine under the sanitizers. Twenty starts of the service: the build without
// them serves when one is named, as the signal's way through the loop is the same.
TEST_F(TunnelServiceNetns, SigtermEndsItDuringAFlood) {
  constexpr int kRounds = 20;
  const auto program = qn::test::named_unsanitized_quorvanet().value_or(QUORVANET_PROGRAM);
  // One flood for every round: between two services its connects fail.
  auto flood = rig_->start_python(kFlood, {kSocket}, kNobody);
  ASSERT_TRUE(flood);
  int ended = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto run = service(1000, {}, program);
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->read_until(
        [](std::string_view out) { return out.find("refused a client") != out.npos; }, 20s))
        << run->output();
    ASSERT_EQ(::kill(run->pid(), SIGTERM), 0);
    if (run->wait(5s) == 0) {
      ++ended;
    } else {
      ::kill(run->pid(), SIGKILL);
      run->wait(10s);
    }
  }
  ::kill(flood->pid(), SIGKILL);
  flood->wait(10s);
  EXPECT_EQ(ended, kRounds);
}

// One WARN a second for a user refused again and again, each naming how many
// refusals it stood for; the count is whole. Ten thousand refusals run several
// times faster without the sanitizers, so the build without them serves when one
// is named: the lines and the count are the same logic's, and the sanitized
// service's refusals are the other tests' here.
TEST_F(TunnelServiceNetns, AFloodOfRefusalsLeavesAHandfulOfLines) {
  constexpr int kRefusals = 10'000;
  auto run = service(1000, {}, qn::test::named_unsanitized_quorvanet().value_or(QUORVANET_PROGRAM));
  ASSERT_TRUE(run);
  const auto said = rig_->python(kRefusedInTurn, {kSocket, std::to_string(kRefusals)}, kNobody);
  ASSERT_EQ(said.status, 0) << said.out;
  const int seconds = std::stoi(said.out);
  // Lines for that user, and the refusals they stand for.
  const auto tally = [](std::string_view out) {
    static const std::regex line(
        R"(WARN  quorvanet::helper::service: refused a client of uid Some\(65534\): the service )"
        R"(was installed for uid Some\(1000\)(?: \((\d+) more refused\))?\n)");
    std::pair<int, long> seen{0, 0};
    for (auto it = std::cregex_iterator(out.data(), out.data() + out.size(), line);
         it != std::cregex_iterator(); ++it) {
      ++seen.first;
      seen.second += 1 + ((*it)[1].matched ? std::stol((*it)[1].str()) : 0);
    }
    return seen;
  };
  // Each line was logged before its reply was sent, so all are there to read.
  run->read_until([&](std::string_view out) { return tally(out).second >= kRefusals + 1; }, 10s);
  const std::string out = run->output();
  const auto [lines, counted] = tally(out);
  EXPECT_LE(lines, seconds + 2) << out;
  EXPECT_EQ(counted, kRefusals + 1) << out;
  terminate(*run);
}

// A user out of processes: the runtime gets none of its worker threads, and the
// service ends through its failure path instead of aborting.
TEST_F(TunnelServiceNetns, RefusedWorkerThreadsEndItWithStatusOneAndTheError) {
  const auto ran = rig_->run(
      {"sh", "-c",
       fmt::format("setpriv --reuid={0} --regid={0} --clear-groups prlimit --nproc=1:1 env "
                   "ASAN_OPTIONS=detect_leaks=0 {1} --service 2>&1",
                   kNobody, QUORVANET_PROGRAM)});
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_NE(ran.out.find("ERROR quorvanet: --service failed: start worker threads: Resource "
                         "temporarily unavailable (os error 11)\n"),
            std::string::npos)
      << ran.out;
}

// The lowest descriptor number the process has free: with the limit there, its
// next descriptor fails.
int lowest_free_fd(int pid) {
  std::set<int> used;
  for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid))) {
    used.insert(std::stoi(entry.path().filename().string()));
  }
  int fd = 0;
  while (used.contains(fd)) {
    ++fd;
  }
  return fd;
}

// The program whose descriptors the test exhausts. The sanitizers' type check opens
// a pipe to read memory: without a free descriptor it reports a type it has not
// seen yet as broken, and aborts. A sanitized tree therefore runs a build without
// them, named by QN_UNSANITIZED_QUORVANET (CI passes its optimised tree's).
std::optional<std::string> unsanitized_program() {
#ifdef __SANITIZE_ADDRESS__
  return qn::test::named_unsanitized_quorvanet();
#else
  return QUORVANET_PROGRAM;
#endif
}

// Sets `program` to the build without sanitizers, or skips the test when there is
// none; CI must run the tests that need it, so there a missing one is a failure.
void require_unsanitized(std::optional<std::string>& program) {
  program = unsanitized_program();
  if (program) {
    return;
  }
  if (std::getenv("CI") != nullptr) {
    FAIL() << "CI runs this test: set QN_UNSANITIZED_QUORVANET to a build without sanitizers";
  }
  GTEST_SKIP() << "needs a build without sanitizers: set QN_UNSANITIZED_QUORVANET";
}

TEST_F(TunnelServiceNetns, AcceptFailuresPassAndTheNextClientIsServed) {
  std::optional<std::string> program;
  require_unsanitized(program);
  if (!program) {
    return;
  }
  auto run = rig_->start({*program, "--service"});
  ASSERT_TRUE(run);
  ASSERT_TRUE(listening(*run)) << run->output();
  ASSERT_TRUE(run);
  ASSERT_EQ(std::filesystem::read_symlink(fmt::format("/proc/{}/exe", run->pid())).filename(),
            "quorvanet");
  auto first = held_client();
  ASSERT_TRUE(first);
  const int limit = lowest_free_fd(run->pid());
  ASSERT_EQ(qn::test::run({"prlimit", fmt::format("--pid={}", run->pid()),
                           fmt::format("--nofile={}:{}", limit, limit)})
                .status,
            0);
  auto next = rig_->start_python(kClient, {kSocket});
  ASSERT_TRUE(next);
  const std::string failed =
      "WARN  quorvanet::helper::service: accept failed: Too many open files (os error 24)\n";
  ASSERT_TRUE(run->read_until(
      [&](std::string_view out) {
        const auto at = out.find(failed);
        return at != out.npos && out.find(failed, at + 1) != out.npos;
      },
      20s))
      << run->output();
  first.reset();
  EXPECT_EQ(next->wait(20s), 0);
  EXPECT_TRUE(std::regex_match(next->output().substr(0, next->output().find('\n')), kHello))
      << next->output() << run->output();
  // The service logs the second client's end after the client has exited.
  await_disconnect(*run, 2);
  terminate(*run);
}

}  // namespace

namespace {

std::size_t count_of(std::string_view out, std::string_view text) {
  std::size_t seen = 0;
  for (auto at = out.find(text); at != std::string_view::npos; at = out.find(text, at + 1)) {
    ++seen;
  }
  return seen;
}

// SIGTERM while the served client's tunnel is up: the service takes the tunnel
// down itself before it ends, so the host is as it was.
TEST(TunnelServiceRoad, SigtermWithATunnelUpPutsTheHostBack) {
  if (auto reason = qn::test::Netns::skip_reason()) {
    GTEST_SKIP() << *reason;
  }
  qn::test::NodeRoad road(QN_TEST_NODE_PROGRAM);
  ASSERT_TRUE(road.ready());
  const auto& client_ns = road.net().client;
  const auto snapshot = [&] {
    return std::vector<std::string>{
        client_ns.run({"ip", "-j", "route", "show", "table", "all"}).out,
        client_ns.run({"ip", "-j", "link", "show"}).out, file_text(road.host().resolv_conf())};
  };
  const auto before = snapshot();
  auto run = road.host().start(service_argv());
  ASSERT_TRUE(run);
  ASSERT_TRUE(listening(*run)) << run->output();
  auto client = greeted_client(road.host().mounts());
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->send(fmt::format(
      R"({{"cmd":"start",{},"dns":["10.77.0.53"],"probe":{{"host":"10.77.0.1","port":80,"path":"/"}}}})"
      "\n",
      road.node_fields())));
  EXPECT_EQ(client->line(30s), R"({"evt":"state","state":"probing","detail":null})");
  EXPECT_EQ(client->line(30s), R"({"evt":"state","state":"connected","detail":"10.77.0.2"})")
      << run->output();
  ASSERT_NE(snapshot(), before);
  ASSERT_TRUE(road.host().run({"test", "-e", "/run/quorvanet/netstate.json"}).status == 0);

  ASSERT_EQ(::kill(run->pid(), SIGTERM), 0);
  EXPECT_EQ(run->wait(30s), 0) << run->output();
  EXPECT_EQ(count_of(run->output(), "VPN down (0 undo step(s) failed)"), 1u) << run->output();
  EXPECT_EQ(snapshot(), before);
  EXPECT_NE(road.host().run({"test", "-e", "/run/quorvanet/netstate.json"}).status, 0)
      << "the journal outlived the service";
  EXPECT_NE(road.host().run({"test", "-e", "/var/lib/quorvanet/resolv.conf.saved"}).status, 0)
      << "the resolver file's copy outlived the undo";
  bool ended = false;
  for (const auto& line : client->rest(ended, 10s)) {
    EXPECT_TRUE(line.starts_with(R"({"evt":"stats")")) << line;
  }
  EXPECT_TRUE(ended) << "the client outlived the service";
}

}  // namespace

namespace {

// SIGTERM while a stop undoes the host's changes: the service lets the stop end
// before it exits. The stop is held in its first undo step, the resolver file, by
// a FIFO bound over that file which nobody reads until after the signal.
TEST(TunnelServiceRoad, SigtermDuringAStopLetsItFinish) {
  if (auto reason = qn::test::Netns::skip_reason()) {
    GTEST_SKIP() << *reason;
  }
  qn::test::NodeRoad road(QN_TEST_NODE_PROGRAM);
  ASSERT_TRUE(road.ready());
  const auto& client_ns = road.net().client;
  const auto routes_and_links = [&] {
    return std::vector<std::string>{
        client_ns.run({"ip", "-j", "route", "show", "table", "all"}).out,
        client_ns.run({"ip", "-j", "link", "show"}).out};
  };
  const auto before = routes_and_links();
  const std::string old_resolv = file_text(road.host().resolv_conf());
  auto run = road.host().start(service_argv());
  ASSERT_TRUE(run);
  ASSERT_TRUE(listening(*run)) << run->output();
  auto client = greeted_client(road.host().mounts());
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->send(fmt::format(
      R"({{"cmd":"start",{},"dns":["10.77.0.53"],"probe":{{"host":"10.77.0.1","port":80,"path":"/"}}}})"
      "\n",
      road.node_fields())));
  EXPECT_EQ(client->line(30s), R"({"evt":"state","state":"probing","detail":null})");
  ASSERT_EQ(client->line(30s), R"({"evt":"state","state":"connected","detail":"10.77.0.2"})")
      << run->output();

  const auto fifo = road.dir().path() / "resolv.fifo";
  ASSERT_TRUE(qn::test::make_fifo(fifo));
  ASSERT_TRUE(road.host().mounts().bind(fifo.string(), "/etc/resolv.conf"));
  ASSERT_TRUE(client->send("{\"cmd\":\"stop\"}\n"));
  // The TUN device goes just before the undo steps begin.
  const auto stopping_by = std::chrono::steady_clock::now() + 20s;
  while (client_ns.run({"ip", "link", "show", "qntun0"}).status == 0 &&
         std::chrono::steady_clock::now() < stopping_by) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(::kill(run->pid(), SIGTERM), 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(qn::test::read_fifo(fifo, 5s), old_resolv) << "the resolver file was not restored";
  EXPECT_EQ(run->wait(20s), 0) << run->output();
  EXPECT_EQ(routes_and_links(), before);
  EXPECT_NE(road.host().run({"test", "-e", "/run/quorvanet/netstate.json"}).status, 0)
      << "the journal outlived the service";
}

}  // namespace

namespace {

// A power loss while connected: the service gone without a word and /run emptied
// by the reboot, so no journal is left. The copy kept under /var/lib brings the
// resolver file back, unless the system has rewritten it since.
TEST(TunnelServiceRoad, CleanupAfterACrashAndARebootRestoresTheResolverFile) {
  if (auto reason = qn::test::Netns::skip_reason()) {
    GTEST_SKIP() << *reason;
  }
  constexpr const char* kCopy = "/var/lib/quorvanet/resolv.conf.saved";
  const std::string system_text = "nameserver 192.0.2.99\n";
  for (const bool rewritten : {false, true}) {
    SCOPED_TRACE(rewritten ? "rewritten since" : "still ours");
    qn::test::NodeRoad road(QN_TEST_NODE_PROGRAM);
    ASSERT_TRUE(road.ready());
    const auto resolv = road.host().resolv_conf();
    const std::string old_resolv = file_text(resolv);
    auto run = road.host().start(service_argv());
    ASSERT_TRUE(run);
    ASSERT_TRUE(listening(*run)) << run->output();
    auto client = greeted_client(road.host().mounts());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send(fmt::format(
        R"({{"cmd":"start",{},"dns":["10.77.0.53"],"probe":{{"host":"10.77.0.1","port":80,"path":"/"}}}})"
        "\n",
        road.node_fields())));
    EXPECT_EQ(client->line(30s), R"({"evt":"state","state":"probing","detail":null})");
    ASSERT_EQ(client->line(30s), R"({"evt":"state","state":"connected","detail":"10.77.0.2"})")
        << run->output();
    ASSERT_NE(file_text(resolv), old_resolv);

    ASSERT_EQ(::kill(run->pid(), SIGKILL), 0);
    run->wait(10s);
    // What the reboot takes of ours: everything under /run.
    ASSERT_EQ(road.host().run({"rm", "-r", "/run/quorvanet", "/run/quorvanetd"}).status, 0);
    ASSERT_EQ(road.host().run({"test", "-f", kCopy}).status, 0) << "no copy was kept";
    if (rewritten) {
      std::ofstream(resolv, std::ios::binary | std::ios::trunc) << system_text;
    }
    const auto cleanup = road.host().run({QUORVANET_PROGRAM, "--cleanup"});
    EXPECT_EQ(cleanup.status, 0);
    EXPECT_EQ(cleanup.out, rewritten ? "nothing to restore\n" : "restored 1 network change(s)\n");
    EXPECT_EQ(file_text(resolv), rewritten ? system_text : old_resolv);
    EXPECT_NE(road.host().run({"test", "-e", kCopy}).status, 0) << "the copy outlived its use";
  }
}

// A figure of the process's memory from /proc/<pid>/status ("VmRSS", "VmHWM"), in
// bytes.
std::size_t memory_figure(int pid, std::string_view field) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stoul(line.substr(field.size() + 1)) * 1024;
    }
  }
  ADD_FAILURE() << "no " << field << " in the status of " << pid;
  return 0;
}

// A root client that sends stops and never reads what they answer, until the
// service shuts it out.
constexpr const char* kStopsUnread = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.recv(4096)
burst = b'{"cmd":"stop"}\n' * 4096
try:
    while True:
        s.sendall(burst)
except OSError:
    pass
)";

// The events a client leaves unread cost the service about their bytes, up to the
// cap that ends the session, and the service gives that memory back once the
// session is over: also when the heap keeps what it frees, as it does after a
// tunnel's stack ran in the process. Measured on the build without sanitizers:
// theirs keep freed memory aside.
TEST_F(TunnelServiceNetns, EventsLeftUnreadCostAboutTheirCapAndGoWithTheSession) {
  constexpr std::size_t kSlack = 32 * 1024 * 1024;
  std::optional<std::string> program;
  require_unsanitized(program);
  if (!program) {
    return;
  }
  struct Case {
    const char* name;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {"the heap as it starts", {}},
      // What the stack's start asks of the heap.
      {"the heap keeping 32 MiB",
       {"GLIBC_TUNABLES=glibc.malloc.trim_threshold=33554432:glibc.malloc.mmap_threshold="
        "33554432"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = rig_->start({*program, "--service"}, c.env);
    ASSERT_TRUE(run);
    ASSERT_TRUE(listening(*run)) << run->output();
    const std::size_t at_start = memory_figure(run->pid(), "VmRSS");
    const auto flood = rig_->python(kStopsUnread, {kSocket});
    ASSERT_EQ(flood.status, 0) << flood.out;
    await_disconnect(*run, 1);
    EXPECT_NE(run->output().find("WARN  quorvanet::helper::service: client session ended: the "
                                 "client left more than 64 MiB of events unread"),
              std::string::npos)
        << run->output();
    EXPECT_LT(memory_figure(run->pid(), "VmHWM"), qn::helper::max_queued_event_bytes + kSlack)
        << "at the start " << at_start;
    EXPECT_LT(memory_figure(run->pid(), "VmRSS"), at_start + kSlack);
    terminate(*run);
  }
}

}  // namespace
