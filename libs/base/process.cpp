/*
 * Starts outside programs with posix_spawn and collects their output and wait status.
 * start_program() prepares the pipes, environment and spawn settings, then returns a ChildProcess
 * that owns the pid and the pipes' read ends. Waiting goes through wait_pid(), and the status it
 * yields is kept in status_, since a reaped pid cannot be waited for again. wait_with_output()
 * empties both pipes before it waits, as a child blocked on a full pipe would not end. A handle
 * dropped without a status polls once and leaves any further waiting to a pool thread.
 */
#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "base/async/blocking_pool.hpp"
#include "base/log.hpp"

extern char** environ;

namespace qn {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these descriptors out of programs started elsewhere in the process; the
  // copies that dup2 makes on 1 and 2 in the child do not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return Error::last_os_error();
  }
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The process's environment with `extra` replacing or adding variables.
std::vector<std::string> environment_with(std::span<const EnvVar> extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // An inherited entry is dropped when `extra` names it: with {"LANG", "C"}, "LANG=de" is
    // skipped here and "LANG=C" is appended below, so the child does not see both.
    for (const auto& [key, value] : extra) {
      replaced = replaced || key == name;
    }
    if (!replaced) {
      env.emplace_back(entry);
    }
  }
  for (const auto& [key, value] : extra) {
    env.push_back(key + "=" + value);
  }
  return env;
}

// The pointers lead into `texts`, which must outlive the result and stay unchanged. The closing
// null is the end mark that posix_spawn expects of argv and envp.
std::vector<char*> c_strings(std::span<const std::string> texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& t : texts) {
    out.push_back(const_cast<char*>(t.c_str()));
  }
  out.push_back(nullptr);
  return out;
}

// Owns the two posix_spawn settings objects for one start. They are released by the destructor, so
// prepare() can return early on an error.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Returns 0 or the error number of the first failing call. `out_fd` and `err_fd`
  // are the pipes' write ends when the streams are captured.
  int prepare(Stdio stdio, int out_fd, int err_fd) {
    // File actions run in the child in the order they were added. The streams must come first,
    // because the closefrom step closes the pipe ends that dup2 copies from.
    if (const int rc = connect_streams(stdio, out_fd, err_fd); rc != 0) {
      return rc;
    }
    // An ignored signal stays ignored across exec and the blocked mask is inherited, so SIGPIPE is
    // reset and the mask emptied, whatever this process has set.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t empty;
    sigemptyset(&empty);
    // Asio opens its sockets without close-on-exec, so everything above 2 is
    // closed explicitly.
    const int steps[] = {
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3),
        posix_spawnattr_setsigdefault(&attr_, &defaults),
        posix_spawnattr_setsigmask(&attr_, &empty),
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
    };
    return first_failure(steps);
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  static int first_failure(std::span<const int> steps) {
    for (const int rc : steps) {
      if (rc != 0) {
        return rc;
      }
    }
    return 0;
  }

  int connect_streams(Stdio stdio, int out_fd, int err_fd) {
    switch (stdio) {
      case Stdio::Captured: {
        const int steps[] = {
            posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0),
            posix_spawn_file_actions_adddup2(&actions_, out_fd, 1),
            posix_spawn_file_actions_adddup2(&actions_, err_fd, 2),
        };
        return first_failure(steps);
      }
      case Stdio::Null: {
        const int steps[] = {
            posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0),
            posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0),
            posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0),
        };
        return first_failure(steps);
      }
      case Stdio::Inherited:
        return 0;
    }
    return EINVAL;
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Reads both pipes until the child has closed both; a failing poll or read gives
// up on the output, never on the wait that follows.
Result<void> drain(UniqueFd& out_fd, Bytes& out, UniqueFd& err_fd, Bytes& err) {
  std::uint8_t buf[16384];
  // Both pipes are watched together: reading one to its end first could deadlock with a child that
  // has filled the other and waits for room.
  while (out_fd || err_fd) {
    // poll skips an entry with a negative descriptor and leaves its revents at 0, so a finished
    // stream does not disturb the other.
    pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Error::last_os_error();
    }
    const std::pair<UniqueFd*, Bytes*> streams[] = {{&out_fd, &out}, {&err_fd, &err}};
    for (std::size_t i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a hang-up without data then shows as a read of
      // 0, which closes the stream and lets the loop end.
      if (fds[i].revents == 0) {
        continue;
      }
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        streams[i].second->insert(streams[i].second->end(), buf, buf + n);
      } else if (n == 0 || errno != EINTR) {
        streams[i].first->reset();
      }
    }
  }
  return {};
}

// Blocks until `pid` ends; `options` 0 or WNOHANG. None when WNOHANG found it running.
Result<std::optional<int>> wait_pid(pid_t pid, int options) {
  if (pid <= 0) {
    // waitpid would take any child: this is a handle moved from.
    return Error::io(IoKind::InvalidInput, "no child to wait for");
  }
  int status = 0;
  for (;;) {
    const pid_t rc = waitpid(pid, &status, options);
    if (rc == pid) {
      return status;
    }
    // Only WNOHANG gives 0, meaning that the child has not ended yet.
    if (rc == 0) {
      return std::nullopt;
    }
    if (errno != EINTR) {
      return Error::last_os_error();
    }
  }
}

}  // namespace

bool ProgramOutput::success() const {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

std::string wait_status_text(int wait_status) {
  if (WIFEXITED(wait_status)) {
    return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
  }
  if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    // sigabbrev_np returns null for a number it has no name for; the text then carries the number
    // alone.
    if (const char* name = sigabbrev_np(signal); name != nullptr) {
      return fmt::format("signal: {} (SIG{})", signal, name);
    }
    return fmt::format("signal: {}", signal);
  }
  return fmt::format("wait status: {}", wait_status);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is let go first, otherwise its pid would be overwritten and nobody
    // would reap it.
    let_go();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { let_go(); }

void ChildProcess::let_go() {
  out_.reset();
  err_.reset();
  if (pid_ < 0) {
    return;
  }
  const pid_t pid = std::exchange(pid_, -1);
  // With a status the child is already reaped and the kernel may have reused its pid, so waiting
  // again could hit another child.
  if (status_) {
    return;
  }
  // `*ended` is an optional, so it tests whether there is a status at all; an exit status of 0
  // counts as ended too.
  if (auto ended = wait_pid(pid, WNOHANG); !ended || *ended) {
    return;  // reaped now, or not ours to wait for
  }
  try {
    // The job takes the pid by value because this handle may be gone when it runs. A refused job
    // is caught and logged, since an exception leaving the destructor would end the process.
    async::BlockingPool::shared().submit([pid] { (void)wait_pid(pid, 0); });
  } catch (const std::system_error& e) {
    QN_WARN("qn_base::process", "child {} left unreaped: {}", pid, e.what());
  }
}

Result<std::optional<int>> ChildProcess::try_wait() {
  if (!status_) {
    status_ = QN_TRY(wait_pid(pid_, WNOHANG));
  }
  return status_;
}

Result<int> ChildProcess::wait() {
  if (!status_) {
    status_ = QN_TRY(wait_pid(pid_, 0));
  }
  return *status_;
}

Result<std::optional<int>> ChildProcess::wait_for(std::chrono::milliseconds bound) {
  // A child already reaped has no pid left to open, so a known status is returned before the pidfd
  // is made.
  if (const auto ended = QN_TRY(try_wait()); ended) {
    return ended;
  }
  // The pid stays ours until it is reaped, so the descriptor names this child.
  // Through syscall(2): glibc 2.36 declares pidfd_open without C linkage.
  const UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
  if (!pidfd) {
    return Error::last_os_error();
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Rounding up keeps poll from returning early: 0.4 ms left becomes 1 ms, not 0. A deadline
    // already past is clamped to 0, because poll takes a negative timeout as no limit.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto timeout = std::clamp<std::int64_t>(left.count(), 0, INT_MAX);
    pollfd fd = {pidfd.get(), POLLIN, 0};
    const int rc = poll(&fd, 1, static_cast<int>(timeout));
    // Both an ended child and a timeout leave the loop; try_wait() below tells them apart.
    if (rc >= 0) {
      break;
    }
    if (errno != EINTR) {
      return Error::last_os_error();
    }
  }
  return try_wait();
}

Result<ProgramOutput> ChildProcess::wait_with_output() {
  ProgramOutput result;
  // A drain error is held back until the child is reaped. Closing the read ends before wait()
  // matters then: a child still writing gets SIGPIPE or an error instead of blocking on a full
  // pipe.
  const Result<void> drained = drain(out_, result.out, err_, result.err);
  out_.reset();
  err_.reset();
  result.wait_status = QN_TRY(wait());
  QN_TRY(drained);
  return result;
}

Result<ChildProcess> start_program(const std::string& program, std::span<const std::string> argv,
                                   std::span<const EnvVar> extra_env, Stdio stdio) {
  Pipe out;
  Pipe err;
  if (stdio == Stdio::Captured) {
    out = QN_TRY(make_pipe());
    err = QN_TRY(make_pipe());
  }
  SpawnSetup setup;
  if (const int rc = setup.prepare(stdio, out.write.get(), err.write.get()); rc != 0) {
    return Error::os(rc);
  }
  // `env` has to live until posix_spawn returns, as c_env only points into its strings.
  const std::vector<std::string> env = environment_with(extra_env);
  std::vector<char*> c_argv = c_strings(argv);
  std::vector<char*> c_env = c_strings(env);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so errno is not consulted.
  const int rc = posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), c_argv.data(),
                             c_env.data());
  if (rc != 0) {
    return Error::os(rc);
  }
  // Only the child holds the write ends now, so the reads end when it closes them.
  out.write.reset();
  err.write.reset();
  return ChildProcess(pid, std::move(out.read), std::move(err.read));
}

Result<ProgramOutput> run_program(const std::string& program, std::span<const std::string> argv,
                                  std::span<const EnvVar> extra_env, Stdio stdio) {
  ChildProcess child = QN_TRY(start_program(program, argv, extra_env, stdio));
  return child.wait_with_output();
}

}  // namespace qn
