/*
 * Forks and execs a program with pipes on its standard streams, and collects its output under a
 * deadline. read_some() does the reading for both read_until() and wait(), adding to output_ and
 * setting eof_ when the pipe ends. A positive pid_ means a child still to be reaped, by wait() or
 * else by the destructor.
 */
#include "process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qn::proto::test {

namespace {

// The program's path, looked up in PATH before forking so the child only execs.
std::string resolve(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return name;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  // With PATH "/usr/local/bin:/usr/bin", "openssl" is tried as /usr/local/bin/openssl, then as
  // /usr/bin/openssl. If none is executable the bare name goes to execv, which does not search
  // PATH.
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string candidate = std::string(dirs.substr(0, colon)) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  return name;
}

}  // namespace

Child::Child(std::vector<std::string> argv) {
  int in[2], out[2];
  // Close-on-exec keeps other programs started by the test from inheriting these ends and holding
  // a pipe open; dup2 clears the flag on the child's copies.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  const std::string program = resolve(argv[0]);
  std::vector<char*> args;
  for (auto& a : argv) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);
  // Taken before the fork: if the test dies before the child's prctl, no death signal will come,
  // and the changed parent pid is the only sign.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Dies with the test even when a crash skips the destructor.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
      ::_exit(127);
    }
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
  }
}

Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) {
    ::close(in_);
  }
  if (out_ >= 0) {
    ::close(out_);
  }
}

bool Child::read_some(std::chrono::steady_clock::time_point until) {
  if (eof_ || out_ < 0) {
    return false;
  }
  // Rounds down to whole milliseconds, so 0.4 ms left already counts as the deadline.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    return false;
  }
  pollfd p{out_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
    return false;
  }
  char buf[4096];
  const ssize_t n = ::read(out_, buf, sizeof buf);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  output_.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool Child::read_until(const std::function<bool(std::string_view)>& done,
                       std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done(output_)) {
    if (!read_some(until)) {
      return done(output_);
    }
  }
  return true;
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) {
    return std::nullopt;
  }
  // A program that reads its input to the end would otherwise never finish.
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (read_some(until)) {
  }
  if (!eof_) {
    return std::nullopt;  // still running: the destructor kills it
  }
  // The programs run here close their output only when they end.
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) {
    return std::nullopt;
  }
  pid_ = -1;
  // Death by a signal follows the shell's convention: SIGKILL, 9, gives 137. With pid_ cleared
  // above, the destructor cannot kill a process that has since got the same pid.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

RunResult run(std::vector<std::string> argv, std::chrono::milliseconds timeout) {
  Child child(std::move(argv));
  const auto status = child.wait(timeout);
  return {status.value_or(-1), child.output()};
}

}  // namespace qn::proto::test
