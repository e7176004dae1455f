// The per-connection helper road, with a scripted helper in place of the real
// one: a python3 program that reads its token file and greets the client's
// listener as the real helper would, or misbehaves as the test asks.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <fstream>
#include <thread>

#include "backend/helper_controller.hpp"
#include "backend/token_file.hpp"
#include "base/async/timeout.hpp"
#include "base/file.hpp"
#include "base/log_capture.hpp"
#include "support/fake_peer.hpp"
#include "tests/fixtures/process.hpp"
#include "tests/fixtures/run_task.hpp"

namespace qn::backend {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::vpn_target;

// MODE: "serve" greets and stays until the client closes; "exitN" exits with N;
// "never" never connects; "wrong-first" and "silent-first" send a bad or no hello
// on a first connection; "protocol2" greets with protocol 2.
constexpr std::string_view script = R"(#!/usr/bin/python3
import json, os, socket, sys, time
MODE, LOG = sys.argv[1], sys.argv[2]
args = sys.argv[3:]
opt = dict(zip(args[1::2], args[2::2]))
with open(LOG, "a") as f:
    mode = os.stat(opt["--token-file"]).st_mode & 0o777
    f.write(json.dumps({"pid": os.getpid(), "head": args[0], "mode": mode}) + "\n")
if MODE.startswith("exit"):
    sys.exit(int(MODE[4:]))
if MODE == "never":
    time.sleep(30)
    sys.exit(0)
token = open(opt["--token-file"]).read()
path = opt["--ipc"][len("unix:"):]
def greet(tok, version):
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    s.sendall((json.dumps({"evt": "hello", "token": tok, "version": version,
                           "pid": os.getpid(), "app_version": "0.4.9"}) + "\n").encode())
    return s
if MODE == "wrong-first":
    first = greet(token[:-1] + ("0" if token[-1] != "0" else "1"), 1)
if MODE == "silent-first":
    first = socket.socket(socket.AF_UNIX)
    first.connect(path)
link = greet(token, 2 if MODE == "protocol2" else 1)
while link.recv(4096):
    pass
)";

// What a prepare answered: "ok", or the error's debug form.
asio::awaitable<std::string> outcome_text(PrepareReceiver pending) {
  // Two layers come back: an empty outer value means the channel closed without an answer, while
  // the inner one holds success or a PrepareError. Keeping "closed" apart stops a dropped answer
  // from passing for a refusal.
  auto outcome = co_await pending.recv();
  if (!outcome) {
    co_return "closed";
  }
  co_return *outcome ? "ok" : debug_text(outcome->error());
}

class HelperRoadTest : public ::testing::Test {
 protected:
  // The scripted helper in `mode`, started with the helper's arguments after
  // its own two.
  TunnelSideOptions options(const std::string& mode) {
    // The wrapper fixes the script's path, mode and log, then hands on the controller's own
    // arguments through "$@". Because it uses exec, the shell turns into the python process, and
    // the pid written to the log is that of the process that was started.
    const auto program = dir_.write(
        "helper-" + mode, fmt::format("#!/bin/sh\nexec /usr/bin/python3 {} {} {} \"$@\"\n",
                                      script_.string(), mode, log_.string()));
    ::chmod(program.c_str(), 0755);
    TunnelSideOptions o;
    o.service_socket = dir_.path() / "svc.sock";
    // The options hold only a pointer, so the environment has to outlive the controller; a fixture
    // member does.
    o.environment = &no_service_;
    o.helper_program = program;
    o.elevation.pkexec_candidates = {pkexec_};
    o.timings.service_connect = 200ms;
    // The limit for one hello is far below the whole wait for the helper, so a connection that
    // says nothing can run out of time and still leave room for a proper one.
    o.timings.helper_hello = 300ms;
    o.timings.helper_wait = 10'000ms;
    return o;
  }

  // The controller lives in the coroutine's frame and is destroyed when the coroutine ends, so
  // callers can inspect the runtime directory afterwards. The lambda is kept in a named local
  // because the running coroutine still reaches its captures through it.
  std::string prepare_with(TunnelSideOptions o) {
    auto scenario = [&]() -> asio::awaitable<std::string> {
      HelperVpnController controller(co_await asio::this_coro::executor, runtime_, std::move(o));
      co_return co_await outcome_text(controller.prepare());
    };
    auto got = qn::test::run_task(io_, scenario());
    return got ? *got : "timed out";
  }

  // The script appends one JSON line per start, before it looks at its mode, so the number of
  // lines is the number of launches. If no helper ran, the log does not exist, the stream fails to
  // open and the result is empty.
  std::vector<std::string> launches() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  // Files the road left in the runtime directory.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code the iterator does not throw: a runtime directory that was never created
    // simply yields no names.
    for (const auto& entry : fs::directory_iterator(runtime_, ec)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Members are initialised in the order they are declared, and the paths and scripts below are
  // built from this directory, so it has to stay first.
  qn::test::TempDir dir_;
  fs::path runtime_ = dir_.path() / "run" / "quorvanet";
  fs::path log_ = dir_.path() / "launches.log";
  fs::path script_ = dir_.write("helper.py", std::string(script));
  fs::path pkexec_ = [this] {
    // Stands in for pkexec when the tests do not run as root.
    auto p = dir_.write("pkexec", "#!/bin/sh\nshift\nexec \"$@\"\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }();
  // This is the default for options(); the test that installs the service replaces it with an
  // empty environment.
  MapEnvironment no_service_{MapEnvironment::Vars{{"QUORVANET_NO_SERVICE", "1"}}};
  asio::io_context io_;
};

// A process that has ended but was not waited for keeps its /proc entry, so the entry disappearing
// shows that it was reaped, not merely that it exited. The polling sleeps on the calling thread,
// so the reaping must not depend on that thread.
bool gone_within(pid_t pid, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!fs::exists(fmt::format("/proc/{}", pid))) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST_F(HelperRoadTest, OutcomesOfTheWaitForTheHelper) {
  struct Case {
    const char* mode;
    std::string want;
    const char* logged = "";
  };
  // "wrong-first" changes just the last character of the token, so the bad hello differs in
  // content but not in length, and the good one that follows must still win. Statuses 126 and 127
  // are what pkexec itself returns when authorization is not given, hence Denied; 3 can only be
  // the helper's own and is reported with its number.
  const Case cases[] = {
      {"serve", "ok", "tunnel helper connected"},
      {"wrong-first", "ok", "rejected an IPC peer with a bad hello"},
      {"silent-first", "ok"},
      {"exit126", "Denied"},
      {"exit127", "Denied"},
      {"exit3", "Failed(\"tunnel helper exited early (status 3)\")"},
      {"protocol2", "Failed(\"helper protocol 2 \u2260 1\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // The script appends to its log, so without this the launch count below would include the
    // earlier cases.
    fs::remove(log_);
    log::Capture capture;
    EXPECT_EQ(prepare_with(options(c.mode)), c.want);
    if (*c.logged) {
      EXPECT_TRUE(capture.contains(vpn_target, c.logged));
    }
    // A peer that sends no hello is a different case from one that sends a bad hello, and must not
    // produce the rejection line.
    if (std::string_view(c.mode) == "silent-first") {
      EXPECT_FALSE(capture.contains(vpn_target, "rejected an IPC peer"));
    }
    // This holds for success as well as failure: once the controller is gone, nothing may remain
    // in the runtime directory.
    EXPECT_EQ(leftovers(), std::vector<std::string>());
    const auto launched = launches();
    ASSERT_EQ(launched.size(), 1u);
    // Python prints the mode in decimal: 6 * 64 = 384. "head" is the first argument the controller
    // passed.
    EXPECT_NE(launched[0].find(R"("head": "--helper", "mode": 384)"), std::string::npos)
        << launched[0];  // 0600
  }
}

TEST_F(HelperRoadTest, AHelperThatNeverComesOrCannotStart) {
  auto never = options("never");
  // The script would sleep for 30 s in this mode, so the shortened wait is what ends the prepare.
  never.timings.helper_wait = 500ms;
  EXPECT_EQ(prepare_with(never), "Failed(\"timed out waiting for the tunnel helper\")");
  EXPECT_EQ(leftovers(), std::vector<std::string>());

  auto missing = options("serve");
  missing.helper_program = dir_.path() / "no-such-helper";
  EXPECT_TRUE(prepare_with(missing).starts_with("Failed(\""));
  EXPECT_EQ(leftovers(), std::vector<std::string>());
}

TEST_F(HelperRoadTest, TwoPreparesAtOnceLaunchOneHelperAndTheEndedHelperIsReaped) {
  auto scenario = [&]() -> asio::awaitable<std::string> {
    HelperVpnController controller(co_await asio::this_coro::executor, runtime_, options("serve"));
    auto first = controller.prepare();
    // Nothing is awaited between the two calls, so the second arrives while the first is still
    // pending. Both receivers must get an answer although a single helper is started.
    auto second = controller.prepare();
    auto a = co_await first.recv();
    auto b = co_await second.recv();
    co_return (a && *a && b && *b) ? "ok" : "failed";
  };  // the controller goes: the link closes and the helper ends
  auto got = qn::test::run_task(io_, scenario());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "ok");
  const auto launched = launches();
  ASSERT_EQ(launched.size(), 1u);
  // The searched text is 7 characters long, so this index is that of the first digit; stoi then
  // stops at the comma after the number.
  const auto at = launched[0].find("\"pid\": ") + 7;
  const pid_t pid = std::stoi(launched[0].substr(at));
  // Not left as a zombie: nobody else waits for it.
  EXPECT_TRUE(gone_within(pid, 10'000ms));
}

TEST_F(HelperRoadTest, TheServiceIsInstalledWhenItBelongsToAnotherUser) {
  // Empty, so QUORVANET_NO_SERVICE is not set and the controller tries the service socket before
  // any helper.
  const MapEnvironment environment;
  struct Case {
    const char* name;
    std::expected<void, helper::ElevationError> installed;
    std::string want;
    const char* road;
  };
  const Case cases[] = {
      {"installed", {}, "ok", "tunnel service connected"},
      {"denied", std::unexpected(helper::ElevationError{helper::ElevationError::Denied{}}),
       "Denied", ""},
      {"failed",
       std::unexpected(helper::ElevationError{
           helper::ElevationError::Failed{io_other("exited with status 1")}}),
       "ok", "tunnel helper connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    // The file of a Unix socket outlives the socket, and binding to a path that exists fails, so
    // each case has to clear it for its own FakeService.
    fs::remove(dir_.path() / "svc.sock");
    log::Capture capture;
    asio::io_context io;
    test::FakeService service(io.get_executor(), dir_.path() / "svc.sock");
    auto o = options("serve");
    o.environment = &environment;
    int installs = 0;
    o.install_service = [&] {
      ++installs;
      return c.installed;
    };
    auto scenario = [&]() -> asio::awaitable<std::string> {
      HelperVpnController controller(co_await asio::this_coro::executor, runtime_, o);
      auto pending = controller.prepare();
      // The prepare proceeds while this coroutine is suspended here. The "not-owner" reply is what
      // leads to the install callback.
      auto owner_check = co_await service.accept();
      co_await owner_check->send(
          R"({"evt":"result","cmd":"hello","ok":false,"error":"not-owner"})");
      // Only a successful install brings a second connection to the service; accepting in the
      // other cases would wait for a client that does not come.
      if (c.installed) {
        auto after_install = co_await service.accept();
        co_await after_install->send(std::string(test::compatible_hello));
        co_return co_await outcome_text(std::move(pending));
      }
      co_return co_await outcome_text(std::move(pending));
    };
    auto got = qn::test::run_task(io, scenario());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(installs, 1);
    EXPECT_TRUE(capture.contains(vpn_target, "installing / upgrading the tunnel service"));
    if (*c.road) {
      EXPECT_TRUE(capture.contains(vpn_target, c.road));
    }
    if (!c.installed && !c.installed.error().denied()) {
      EXPECT_TRUE(capture.contains(vpn_target,
                                   "could not install the tunnel service (exited with status 1); "
                                   "using a per-connection helper"));
    }
    // The helper is launched only when the install failed otherwise than denied.
    EXPECT_EQ(launches().size(), std::string_view(c.name) == "failed" ? 1u : 0u);
  }
}

TEST(TokenFile, PrivateFreshFileWithTheTokenAndAnErrorNamingIt) {
  qn::test::TempDir dir;
  FixedRandom random(Bytes{0x5a});
  // With a umask of 0 the mode checked below can come only from the code that creates the file.
  // The umask belongs to the whole process, so it is restored before the first ASSERT can leave
  // the test.
  const mode_t saved = ::umask(0);
  auto path = write_token_file(dir.path() / "run", "abc123", random);
  ::umask(saved);
  ASSERT_TRUE(path) << path.error().full();
  // The name holds the pid and eight random bytes in hex; every byte here is 0x5a, which gives
  // sixteen digits.
  EXPECT_EQ(path->filename().string(), fmt::format("helper-{}-5a5a5a5a5a5a5a5a.token", ::getpid()));
  struct stat st {};
  ASSERT_EQ(::lstat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*read_file(*path), "abc123");

  // A link planted at the name is neither followed nor replaced.
  FixedRandom same(Bytes{0x5a});
  // A second source with the same bytes produces the same name again, which is how the test knows
  // where to plant the link.
  const auto victim = dir.write("victim", "keep");
  fs::remove(*path);
  fs::create_symlink(victim, *path);
  auto planted = write_token_file(dir.path() / "run", "abc123", same);
  ASSERT_FALSE(planted);
  EXPECT_TRUE(planted.error().full().starts_with(fmt::format("write {}: ", path->string())))
      << planted.error().full();
  EXPECT_EQ(*read_file(victim), "keep");
  { const RemoveOnDrop guard(*path); }
  // symlink_status looks at the link itself. Following it would also report "missing" if the guard
  // had deleted the target and left the link behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(*path)));
}

}  // namespace
}  // namespace qn::backend
