/*
 * Runs real programs through run_program and start_program and checks what the child is given and
 * what comes back: arguments, environment, descriptors, signal state, output and wait status. Many
 * cases go through a small shell helper, so that a one-line script sets up the situation under
 * test. Later ones hold the child's handle themselves and poll it, wait on it or drop it while the
 * child runs. Tests that change descriptors 0 to 2, the environment or a signal disposition put
 * them back before the assertions on the result, since a failed ASSERT leaves the function at
 * once.
 */
#include "base/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/fixtures/process.hpp"

namespace qn {
namespace {

std::string text(const Bytes& b) { return std::string(as_text(b)); }

// The script stays one argument, so only the shell interprets it. A non-zero exit or a death by
// signal still gives a value, with the details in wait_status.
Result<ProgramOutput> sh(const std::string& script, std::span<const EnvVar> env = {}) {
  const std::vector<std::string> argv = {"sh", "-c", script};
  return run_program("/bin/sh", argv, env);
}

// Bits 0.. of a hexadecimal mask line ("SigIgn:\t0000000000001000") of /proc/self/status.
std::uint64_t status_mask(const std::string& status, const std::string& key) {
  const auto at = status.find(key + ":\t");
  EXPECT_NE(at, std::string::npos) << key;
  // Skips the key, the colon and the tab, then reads at most 16 hex digits, which is 64 bits.
  // Signal n is bit n - 1.
  return std::stoull(status.substr(at + key.size() + 2, 16), nullptr, 16);
}

// Lengths include the newline that echo adds: the interleaved case gives three times "o\n", 6
// bytes, and three times "ee\n", 9 bytes. Output written before a kill still counts, and cat ends
// by itself only because its stdin is at end of file.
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
  // wait_status is the raw value in waitpid's encoding, so it is read through the W macros and not
  // compared with 3 directly.
  EXPECT_TRUE(WIFEXITED(exit3->wait_status));
  EXPECT_EQ(WEXITSTATUS(exit3->wait_status), 3);
  auto killed = sh("kill -9 $$");
  ASSERT_TRUE(killed);
  EXPECT_TRUE(WIFSIGNALED(killed->wait_status));
}

TEST(Process, ArgumentsPassVerbatimWithoutAShell) {
  // printf repeats its format for each remaining argument, so every one shows in its own brackets,
  // the empty one as []. A shell would have split at the semicolon and expanded $HOME and the
  // star.
  const std::vector<std::string> argv = {"printf", "[%s]", "a b", ";", "", "$HOME", "*"};
  auto r = run_program("/usr/bin/printf", argv);
  ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
  EXPECT_EQ(text(r->out), "[a b][;][][$HOME][*]");
}

TEST(Process, ExtraEnvironmentGoesOnTopOfTheProcesses) {
  ASSERT_EQ(setenv("QN_PROCESS_TEST", "old", 1), 0);
  // The first entry replaces a variable the parent already has. The script counts its lines in
  // env, and 1 shows that the old value was not passed along as a duplicate.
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
  // F_DUPFD takes the lowest free number from 60 up and leaves close-on-exec clear on the copy, so
  // a plain exec would hand it to the child.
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
    // The disposition belongs to the whole process and would outlive this thread, so it is
    // restored before an assertion can return from the lambda. The blocked mask ends with the
    // thread.
    sigaction(SIGPIPE, &saved, nullptr);
    ASSERT_TRUE(r);
    status = text(r->out);
    // No pipe in the shell: its own ends of one would show as the shell's fds.
    auto fd_list = sh("readlink /proc/$$/fd/0; ls /proc/$$/fd");
    ASSERT_TRUE(fd_list);
    fds = text(fd_list->out);
    // Keeps the newline after readlink's answer and turns those of ls into spaces:
    // "/dev/null\n0\n1\n2\n" becomes "/dev/null\n0 1 2 ".
    std::replace(fds.begin() + static_cast<std::ptrdiff_t>(fds.find('\n') + 1), fds.end(), '\n',
                 ' ');
  }).join();
  close(leaked);
  EXPECT_EQ(status_mask(status, "SigBlk"), 0u);
  // SIGPIPE is 13 on Linux, so its bit is 12, mask 0x1000. An ignored signal stays ignored across
  // exec, so the bit would be set had the child not been given the default.
  EXPECT_EQ(status_mask(status, "SigIgn") & (1u << (SIGPIPE - 1)), 0u);
  EXPECT_EQ(fds, "/dev/null\n0 1 2 ");
}

TEST(Process, ProgramThatCannotStartIsAnErrorAndEveryChildIsReaped) {
  const std::vector<std::string> argv = {"nothing"};
  auto r = run_program("/nonexistent/nothing", argv);
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt::format("{}", r.error()), "No such file or directory (os error 2)");
  // A failed exec has to come back from start_program itself, whatever the stdio mode, and not as
  // an exit status. /dev/null exists but is not executable, which gives the second kind of
  // failure.
  for (const Stdio stdio : {Stdio::Captured, Stdio::Inherited, Stdio::Null}) {
    auto missing = start_program("/nonexistent/nothing", argv, {}, stdio);
    ASSERT_FALSE(missing);
    EXPECT_EQ(fmt::format("{}", missing.error()), "No such file or directory (os error 2)");
    auto not_executable = start_program("/dev/null", argv, {}, stdio);
    ASSERT_FALSE(not_executable);
    EXPECT_EQ(fmt::format("{}", not_executable.error()), "Permission denied (os error 13)");
  }
  ASSERT_TRUE(sh("true"));
  ASSERT_TRUE(sh("exit 1"));
  ASSERT_TRUE(sh("sleep 0 & kill -9 $$"));
  errno = 0;
  // Asks for any child at all. A running one would give 0 and a zombie its pid; ECHILD means that
  // none is left, including those of the failed starts above.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// A file that cannot be opened reads as an empty string.
std::string file_text(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Points descriptor `fd` of this process at `path` until destroyed.
class Redirect {
 public:
  // Buffered stdio text is flushed first, so that it goes to the old target. O_CLOEXEC covers only
  // the temporary descriptor: the copy dup2 makes at `fd` has the flag clear and can be inherited.
  Redirect(int fd, const std::string& path, int flags) : fd_(fd), saved_(dup(fd)) {
    fflush(nullptr);
    const int file = open(path.c_str(), flags | O_CLOEXEC, 0600);
    EXPECT_GE(file, 0) << path;
    dup2(file, fd);
    close(file);
  }
  // Flushes while `fd` still points at the file, then puts the saved target back.
  ~Redirect() {
    fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
  }
  // A copy would restore and close the same saved descriptor a second time.
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int fd_;
  int saved_;
};

TEST(Process, StdioIsCapturedInheritedOrNull) {
  struct Case {
    const char* name;
    Stdio stdio;
    std::string captured_out;
    std::string captured_err;
    std::string own_out;  // what reached this process's descriptors
    std::string own_err;
  };
  // The "in" line tells where stdin came from: cat repeats it only when the child inherits
  // descriptor 0. In the other two modes it reads nothing.
  const Case cases[] = {
      {"captured", Stdio::Captured, "out\n", "err\n", "", ""},
      {"inherited", Stdio::Inherited, "", "", "in\nout\n", "err\n"},
      {"null", Stdio::Null, "", "", "", ""},
  };
  const test::TempDir dir;
  const std::string in_path = dir.write("in", "in\n");
  const std::string out_path = dir.path() / "out";
  const std::string err_path = dir.path() / "err";
  // A write to a closed stream would fail the script.
  const std::vector<std::string> argv = {"sh", "-c", "set -e; cat; echo out; echo err >&2"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ProgramOutput> r = io_other("not run");
    {
      // The redirections end with this block, so failure messages below reach the real output.
      // O_TRUNC matters because all cases share the same two files.
      const Redirect in(0, in_path, O_RDONLY);
      const Redirect out(1, out_path, O_WRONLY | O_CREAT | O_TRUNC);
      const Redirect err(2, err_path, O_WRONLY | O_CREAT | O_TRUNC);
      r = run_program("/bin/sh", argv, {}, c.stdio);
    }
    ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
    EXPECT_TRUE(r->success()) << wait_status_text(r->wait_status);
    EXPECT_EQ(text(r->out), c.captured_out);
    EXPECT_EQ(text(r->err), c.captured_err);
    EXPECT_EQ(file_text(out_path), c.own_out);
    EXPECT_EQ(file_text(err_path), c.own_err);
  }
}

TEST(Process, WaitStatusTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"exit 0", "exit status: 0"},
      {"exit 1", "exit status: 1"},
      {"exit 255", "exit status: 255"},
      {"kill -9 $$", "signal: 9 (SIGKILL)"},
      {"kill -15 $$", "signal: 15 (SIGTERM)"},
  };
  for (const auto& [script, want] : cases) {
    SCOPED_TRACE(script);
    auto r = sh(script);
    ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
    EXPECT_EQ(wait_status_text(r->wait_status), want);
  }
}

TEST(Process, StartedChildCanBePolledAndAwaited) {
  const std::vector<std::string> exit3 = {"sh", "-c", "exit 3"};
  auto quick = start_program("/bin/sh", exit3, {}, Stdio::Null);
  ASSERT_TRUE(quick) << fmt::format("{:#}", quick.error());
  // Ends well within the bound, and the wait returns as it ends.
  auto ended = quick->wait_for(std::chrono::minutes(1));
  ASSERT_TRUE(ended) << fmt::format("{:#}", ended.error());
  // The outer result tells whether the wait worked, the inner optional whether the child ended in
  // time.
  ASSERT_TRUE(*ended);
  EXPECT_EQ(wait_status_text(**ended), "exit status: 3");
  // Reaped once; the status stays.
  EXPECT_EQ(quick->try_wait().value(), *ended);
  EXPECT_EQ(quick->wait().value(), **ended);

  const std::vector<std::string> sleep = {"sleep", "30"};
  auto slow = start_program("/bin/sleep", sleep, {}, Stdio::Null);
  ASSERT_TRUE(slow) << fmt::format("{:#}", slow.error());
  EXPECT_EQ(slow->try_wait().value(), std::nullopt);
  EXPECT_EQ(slow->wait_for(std::chrono::milliseconds(20)).value(), std::nullopt);
  // The child has not been reaped, so its pid cannot have passed to another process.
  ASSERT_EQ(kill(slow->pid(), SIGKILL), 0);
  auto killed = slow->wait();
  ASSERT_TRUE(killed) << fmt::format("{:#}", killed.error());
  EXPECT_EQ(wait_status_text(*killed), "signal: 9 (SIGKILL)");
}

// True while `pid` is a child of ours not yet reaped, running or a zombie.
bool unreaped(pid_t pid) {
  siginfo_t info = {};
  // WNOWAIT leaves the status in place, so that looking does not do the reaper's work. With
  // WNOHANG a running child also gives 0; the call fails once the child is gone.
  return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

TEST(Process, DroppedRunningChildIsReapedByTheReaper) {
  const std::vector<std::string> sleep = {"sleep", "30"};
  pid_t pid = 0;
  {
    auto child = start_program("/bin/sleep", sleep, {}, Stdio::Null);
    ASSERT_TRUE(child) << fmt::format("{:#}", child.error());
    EXPECT_EQ(child->wait_for(std::chrono::milliseconds(20)).value(), std::nullopt);
    pid = child->pid();
    ChildProcess moved = std::move(*child);
    // A handle moved from must not wait for whatever child comes.
    EXPECT_FALSE(child->try_wait());
  }
  // Dropping the handle neither kills nor waits: the sleep goes on and is still our child.
  ASSERT_TRUE(unreaped(pid));
  // The reaper waits for the child's own end; a kill only makes it come sooner.
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The bound turns a child that is never reaped into a failure below instead of a hang.
  while (unreaped(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  errno = 0;
  siginfo_t info = {};
  EXPECT_EQ(waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace qn
