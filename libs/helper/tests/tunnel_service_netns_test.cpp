// The tunnel service mode, `quorvanet --service`, in a network and mount namespace
// of the test's own (its socket lives on the private /run): who is admitted, one
// client window at a time, the socket's modes, SIGTERM, and accept failures that
// pass.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>

#include "tests/fixtures/line_client.hpp"
#include "tests/fixtures/node_road.hpp"
#include "tests/fixtures/privileged_rig.hpp"

namespace {

using namespace std::chrono_literals;
using qn::test::ClientEnd;
using qn::test::PrivilegedRig;
using qn::test::Process;

constexpr unsigned kNobody = 65534;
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

// The service mode of the built program.
std::vector<std::string> service_argv() { return {QUORVANET_PROGRAM, "--service"}; }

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
                                 const std::vector<std::string>& env = {}) {
    auto argv = service_argv();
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
  const char* path = std::getenv("QN_UNSANITIZED_QUORVANET");
  if (path == nullptr || *path == '\0') {
    return std::nullopt;
  }
  return path;
#else
  return QUORVANET_PROGRAM;
#endif
}

TEST_F(TunnelServiceNetns, AcceptFailuresPassAndTheNextClientIsServed) {
  const auto program = unsanitized_program();
  if (!program) {
    // CI must check the accept mend, so there a missing program is a failure.
    if (std::getenv("CI") != nullptr) {
      FAIL() << "CI runs this test: set QN_UNSANITIZED_QUORVANET to a build without sanitizers";
    }
    GTEST_SKIP() << "needs a build without sanitizers: set QN_UNSANITIZED_QUORVANET";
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
  terminate(*run);
}

}  // namespace

namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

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
        client_ns.run({"ip", "-j", "link", "show"}).out, read_file(road.host().resolv_conf())};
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
  bool ended = false;
  for (const auto& line : client->rest(ended, 10s)) {
    EXPECT_TRUE(line.starts_with(R"({"evt":"stats")")) << line;
  }
  EXPECT_TRUE(ended) << "the client outlived the service";
}

}  // namespace
