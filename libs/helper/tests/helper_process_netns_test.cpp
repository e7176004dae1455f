// The per-connection helper mode, `quorvanet --helper`, in a network and mount
// namespace of the test's own: the test is the client listening on its
// per-connection socket, or a listener of another user that must get nothing.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <optional>
#include <regex>

#include "helper/ipc_endpoint.hpp"
#include "net/journal.hpp"
#include "net/routes.hpp"
#include "tests/fixtures/line_client.hpp"
#include "tests/fixtures/privileged_rig.hpp"

namespace {

using namespace std::chrono_literals;
using qn::test::ClientEnd;
using qn::test::kNobody;
using qn::test::PrivilegedRig;
using qn::test::Process;

// Accepts one connection on argv[1], prints "listening", then what the first line
// of it held (or b'' when nothing came before the end).
constexpr const char* kListener = R"(
import os, socket, sys
path = sys.argv[1]
if os.path.exists(path):
    os.unlink(path)
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(path)
s.listen(1)
print("listening", flush=True)
s.settimeout(30)
c, _ = s.accept()
c.settimeout(30)
data = b""
while not data.endswith(b"\n"):
    chunk = c.recv(4096)
    if not chunk:
        break
    data += chunk
print("got", repr(data), flush=True)
)";

// The rig supplies the namespaces and starts the programs in them. Most cases open the listener,
// write a token file, start the helper and then accept its connection, in that order, so the
// socket exists before the helper tries it.
class HelperProcessNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = qn::test::Netns::skip_reason()) {
      GTEST_SKIP() << *reason;
    }
    rig_.emplace();
    ASSERT_TRUE(rig_->ready());
  }

  // A token file as the client writes it, owned by `uid`.
  std::filesystem::path token_file(const std::string& content, mode_t mode = 0600,
                                   uid_t uid = 0) const {
    // The counter gives each file its own name (token-1, token-2), so a case that loops does not
    // overwrite the token of an earlier round.
    auto path = rig_->dir().write(fmt::format("token-{}", ++tokens_), content);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(::chown(path.c_str(), uid, uid), 0);
    return path;
  }

  // The test's own per-connection listener.
  qn::helper::HelperListener listen() {
    auto listener = qn::helper::helper_listener(io_.get_executor(), rig_->dir().path() / "ipc");
    EXPECT_TRUE(listener) << fmt::format("{:#}", listener.error());
    return std::move(*listener);
  }

  // Polling first turns a helper that does not connect into an empty result, where a bare accept
  // would block the test. A wait of 0ms just asks whether a connection is already queued.
  static std::optional<ClientEnd> accept(qn::helper::HelperListener& listener,
                                         std::chrono::milliseconds wait) {
    pollfd waiting{listener.acceptor.native_handle(), POLLIN, 0};
    // A timeout gives 0 and an error gives -1. Both count as no connection.
    if (::poll(&waiting, 1, static_cast<int>(wait.count())) != 1) {
      return std::nullopt;
    }
    return ClientEnd(::accept4(listener.acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC));
  }

  // The parent pid is the process whose end the helper watches for. Cases that have no such
  // process pass 0.
  std::optional<Process> helper(const std::string& ipc, const std::filesystem::path& token,
                                std::uint32_t parent_pid,
                                const std::vector<std::string>& env = {}) {
    return rig_->start({QUORVANET_PROGRAM, "--helper", "--ipc", ipc, "--token-file", token.string(),
                        "--parent-pid", std::to_string(parent_pid)},
                       env);
  }

  // ASSERT_TRUE leaves just this function, so a caller carries on after a missing hello. The token
  // goes into the pattern unescaped and must therefore hold no regex metacharacters. Doubled
  // braces become single ones through fmt, and the backslash before them makes them literal.
  static void expect_hello(const std::optional<std::string>& line, const std::string& token) {
    ASSERT_TRUE(line);
    const std::regex hello(fmt::format(
        R"re(\{{"evt":"hello","token":"{}","version":1,"pid":[1-9]\d*,"app_version":"0\.4\.9"\}})re",
        token));
    EXPECT_TRUE(std::regex_match(*line, hello)) << *line;
  }

  asio::io_context io_;
  std::optional<PrivilegedRig> rig_;
  // Mutable because token_file is const but still has to count.
  mutable int tokens_ = 0;
};

TEST_F(HelperProcessNetns, HelloFirstThenOneSessionUntilShutdown) {
  auto listener = listen();
  // The blanks, the tab and the newline around the token must be gone in the hello, which is
  // compared with the bare "tok-1f2e".
  auto run = helper(ipc_unix_address(listener), token_file(" \t tok-1f2e\n"), 0);
  ASSERT_TRUE(run);
  auto client = accept(listener, 20s);
  ASSERT_TRUE(client) << run->output();
  expect_hello(client->line(10s), "tok-1f2e");
  // Both commands go out in one write. The heartbeat gets no answer, so the first line back
  // already belongs to the stop, which reports its state and then its result even though no tunnel
  // was started.
  ASSERT_TRUE(client->send("{\"cmd\":\"heartbeat\"}\n{\"cmd\":\"stop\"}\n"));
  EXPECT_EQ(client->line(10s), R"({"evt":"state","state":"stopped","detail":null})");
  EXPECT_EQ(client->line(10s), R"({"evt":"result","cmd":"stop","ok":true,"error":null})");
  ASSERT_TRUE(client->send("{\"cmd\":\"shutdown\"}\n"));
  EXPECT_EQ(client->line(10s), std::nullopt);
  EXPECT_EQ(run->wait(20s), 0) << run->output();
  EXPECT_EQ(run->output().find("tok-1f2e"), std::string::npos) << "the token reached the log";
}

TEST_F(HelperProcessNetns, ARefusedTokenFileEndsTheModeBeforeAnyConnection) {
  auto listener = listen();
  // The content is a usable token. Mode 0644 alone must be the reason for the refusal.
  const auto token = token_file("secret-7\n", 0644);
  auto run = helper(ipc_unix_address(listener), token, 0);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->wait(20s), 1);
  // The failure is expected twice at the end of the output: as one log line with the causes joined
  // by colons, then as an error with its cause on a line of its own.
  EXPECT_TRUE(run->output().ends_with(
      fmt::format(" ERROR quorvanet: --helper failed: read token {0}: mode 0644, expected 0600\n"
                  "Error: read token {0}\n\nCaused by:\n    mode 0644, expected 0600\n",
                  token.string())))
      << run->output();
  // The helper has already exited, so a connection it had made would be waiting in the queue and
  // no further wait is needed.
  EXPECT_FALSE(accept(listener, 0ms)) << "the helper connected";
}

TEST_F(HelperProcessNetns, AListenerOfAnotherUserGetsNothingUnlessThatUserCalled) {
  struct Case {
    std::vector<std::string> env;
    uid_t token_owner;
    int status;
    std::string said;
  };
  // The expected peer is uid 0, or the uid in PKEXEC_UID when that is set. The token belongs to
  // that same user in each row, so the token file cannot be what fails. The listener runs as 65534
  // throughout, so just the last row matches.
  const std::vector<Case> cases{
      {{}, 0, 1, "Error: IPC peer is uid 65534, expected 0\n"},
      {{"PKEXEC_UID=1000"}, 1000, 1, "Error: IPC peer is uid 65534, expected 1000\n"},
      {{"PKEXEC_UID=65534"}, kNobody, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.empty() ? "no PKEXEC_UID" : c.env[0]);
    auto peer = rig_->start_python(kListener, {"/run/peer.sock"}, kNobody);
    ASSERT_TRUE(peer);
    // The helper must not start before the socket is bound and listening, which this line of
    // output announces.
    ASSERT_TRUE(
        peer->read_until([](std::string_view out) { return out.ends_with("listening\n"); }, 20s))
        << peer->output();
    auto run = helper("unix:/run/peer.sock", token_file("tok-n\n", 0600, c.token_owner), 0, c.env);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->wait(20s), c.status);
    if (c.status == 0) {
      EXPECT_EQ(peer->wait(20s), 0);
      const std::string out = peer->output();
      ASSERT_TRUE(out.starts_with("listening\ngot b'")) << out;
      // Cuts the JSON out of Python's repr. The prefix "listening\ngot b'" is 16 characters long.
      // The last 4 are the line's own newline, which repr writes as a backslash and an n, then the
      // closing quote and the newline of print.
      expect_hello(out.substr(16, out.size() - 16 - 4), "tok-n");
    } else {
      EXPECT_TRUE(run->output().ends_with(c.said)) << run->output();
      EXPECT_EQ(peer->wait(20s), 0);
      // The listener got past its accept and read nothing, so the helper did connect but closed
      // the connection without sending the token.
      EXPECT_EQ(peer->output(), "listening\ngot b''\n");
    }
  }
}

TEST_F(HelperProcessNetns, AParentThatDiesEndsTheHelperWithSuccess) {
  // A plain sleep takes the part of the GUI process, so the test can end it at will.
  auto parent = Process::spawn({"sleep", "120"});
  ASSERT_TRUE(parent);
  const int parent_pid = parent->pid();
  auto listener = listen();
  auto run = helper(ipc_unix_address(listener), token_file("t"), parent_pid);
  ASSERT_TRUE(run);
  auto client = accept(listener, 20s);
  ASSERT_TRUE(client) << run->output();
  expect_hello(client->line(10s), "t");
  // Beats keep the session alive: only the parent watch can end it.
  ASSERT_TRUE(client->send("{\"cmd\":\"heartbeat\"}\n"));
  ASSERT_EQ(::kill(parent_pid, SIGKILL), 0);
  // A child killed by a signal is reported as 128 plus the signal number, here 137.
  EXPECT_EQ(parent->wait(10s), 128 + SIGKILL);
  EXPECT_EQ(run->wait(20s), 0) << run->output();
  EXPECT_NE(run->output().find(fmt::format(
                "WARN  quorvanet::helper: GUI process {} is gone; shutting down", parent_pid)),
            std::string::npos)
      << run->output();
  EXPECT_EQ(client->line(1s), std::nullopt) << "the abandoned session still wrote";
}

TEST_F(HelperProcessNetns, AJournalLeftBehindIsUndoneBeforeTheConnectionFails) {
  // A fresh network namespace has its loopback down, and a route cannot be added over a link that
  // is down.
  ASSERT_EQ(rig_->net().run({"ip", "link", "set", "lo", "up"}).status, 0);
  // The file ends in a newline, which stoul ignores after the digits.
  const auto index = std::stoul(rig_->net().run({"cat", "/sys/class/net/lo/ifindex"}).out);
  // A run that died with one route up: its journal is on the private /run.
  rig_->mounts().on_thread_inside([&] {
    auto journal = qn::net::Journal::create("/run/quorvanet");
    ASSERT_TRUE(journal) << fmt::format("{:#}", journal.error());
    const qn::net::RouteSpec route{static_cast<std::uint32_t>(index),   24,   std::nullopt,
                                   asio::ip::make_address("10.98.0.0"), true, false};
    auto added = qn::net::install_routes(*journal, {&route, 1});
    ASSERT_TRUE(added) << fmt::format("{:#}", added.error());
  });
  // The assertions inside the lambda end just the lambda. This check stops the test if the route
  // was not really there, since its absence at the end would then prove nothing.
  ASSERT_NE(rig_->net().run({"ip", "route", "show", "10.98.0.0/24"}).out, "");

  // No listener exists at this path, so the connection is bound to fail. The restored route must
  // therefore come from work done before it.
  auto run = helper("unix:/run/nobody-listens.sock", token_file("t"), 0);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->wait(20s), 1);
  const std::string out = run->output();
  const auto restored =
      out.find("WARN  quorvanet::helper: restored 1 network change(s) left by a previous run\n");
  const auto failed =
      out.find("Error: connect /run/nobody-listens.sock\n\nCaused by:\n    No such file");
  EXPECT_NE(restored, std::string::npos) << out;
  EXPECT_NE(failed, std::string::npos) << out;
  // Comparing the positions in the output proves the order: the changes are undone first and the
  // connection is tried afterwards.
  EXPECT_LT(restored, failed) << out;
  EXPECT_EQ(rig_->net().run({"ip", "route", "show", "10.98.0.0/24"}).out, "");
}

}  // namespace
