#include "base/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace qn {
namespace {

std::string text(const Bytes& b) { return std::string(as_text(b)); }

Result<ProgramOutput> sh(const std::string& script, std::span<const EnvVar> env = {}) {
  const std::vector<std::string> argv = {"sh", "-c", script};
  return run_program("/bin/sh", argv, env);
}

// Bits 0.. of a hexadecimal mask line ("SigIgn:\t0000000000001000") of /proc/self/status.
std::uint64_t status_mask(const std::string& status, const std::string& key) {
  const auto at = status.find(key + ":\t");
  EXPECT_NE(at, std::string::npos) << key;
  return std::stoull(status.substr(at + key.size() + 2, 16), nullptr, 16);
}

TEST(Process, CapturesBothOutputsAndTheExitStatus) {
  struct Case {
    const char* name;
    std::string script;
    bool success;
    std::size_t out_len;
    std::size_t err_len;
  };
  // More than a pipe holds on both outputs at once: a reader that drains one pipe
  // at a time would hang here.
  const Case cases[] = {
      {"large on both", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2", true, 300000,
       200000},
      {"interleaved", "for i in 1 2 3; do echo o; echo ee >&2; done", true, 6, 9},
      {"non-zero exit", "echo out; echo err >&2; exit 3", false, 4, 4},
      {"killed", "echo x; kill -9 $$", false, 2, 0},
      {"empty stdin", "cat", true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = sh(c.script);
    ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
    EXPECT_EQ(r->success(), c.success);
    EXPECT_EQ(r->out.size(), c.out_len);
    EXPECT_EQ(r->err.size(), c.err_len);
  }
  auto exit3 = sh("exit 3");
  ASSERT_TRUE(exit3);
  EXPECT_TRUE(WIFEXITED(exit3->wait_status));
  EXPECT_EQ(WEXITSTATUS(exit3->wait_status), 3);
  auto killed = sh("kill -9 $$");
  ASSERT_TRUE(killed);
  EXPECT_TRUE(WIFSIGNALED(killed->wait_status));
}

TEST(Process, ArgumentsPassVerbatimWithoutAShell) {
  const std::vector<std::string> argv = {"printf", "[%s]", "a b", ";", "", "$HOME", "*"};
  auto r = run_program("/usr/bin/printf", argv);
  ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
  EXPECT_EQ(text(r->out), "[a b][;][][$HOME][*]");
}

TEST(Process, ExtraEnvironmentGoesOnTopOfTheProcesses) {
  ASSERT_EQ(setenv("QN_PROCESS_TEST", "old", 1), 0);
  const EnvVar extra[] = {{"QN_PROCESS_TEST", "new"}, {"LC_ALL", "C"}};
  auto r =
      sh("echo \"$QN_PROCESS_TEST $LC_ALL\"; env | grep -c '^QN_PROCESS_TEST='; "
         "test -n \"$PATH\" && echo path",
         extra);
  unsetenv("QN_PROCESS_TEST");
  ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
  EXPECT_EQ(text(r->out), "new C\n1\npath\n");
}

TEST(Process, ChildGetsDevNullTheFirstThreeDescriptorsAndDefaultSignals) {
  // A descriptor left open across exec in the parent, as Asio's sockets are.
  const int leaked = fcntl(1, F_DUPFD, 60);
  ASSERT_GE(leaked, 60);
  std::string status;
  std::string fds;
  // Signal state is per thread: this one ignores SIGPIPE and blocks SIGUSR1.
  std::thread([&] {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved = {};
    sigaction(SIGPIPE, &ignore, &saved);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    const std::vector<std::string> argv = {"cat", "/proc/self/status"};
    auto r = run_program("/bin/cat", argv);
    sigaction(SIGPIPE, &saved, nullptr);
    ASSERT_TRUE(r);
    status = text(r->out);
    auto fd_list = sh("readlink /proc/$$/fd/0; ls /proc/$$/fd | tr '\\n' ' '");
    ASSERT_TRUE(fd_list);
    fds = text(fd_list->out);
  }).join();
  close(leaked);
  EXPECT_EQ(status_mask(status, "SigBlk"), 0u);
  EXPECT_EQ(status_mask(status, "SigIgn") & (1u << (SIGPIPE - 1)), 0u);
  EXPECT_EQ(fds, "/dev/null\n0 1 2 ");
}

TEST(Process, ProgramThatCannotStartIsAnErrorAndEveryChildIsReaped) {
  const std::vector<std::string> argv = {"nothing"};
  auto r = run_program("/nonexistent/nothing", argv);
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt::format("{}", r.error()), "No such file or directory (os error 2)");
  ASSERT_TRUE(sh("true"));
  ASSERT_TRUE(sh("exit 1"));
  ASSERT_TRUE(sh("sleep 0 & kill -9 $$"));
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace qn
