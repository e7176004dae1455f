#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.hpp"

extern char** environ;

namespace qn {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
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

std::vector<char*> c_strings(std::span<const std::string> texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& t : texts) {
    out.push_back(const_cast<char*>(t.c_str()));
  }
  out.push_back(nullptr);
  return out;
}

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

  // Returns 0 or the error number of the first failing call.
  int prepare(int out_fd, int err_fd) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t empty;
    sigemptyset(&empty);
    // Asio opens its sockets without close-on-exec, so everything above 2 is
    // closed explicitly.
    const int steps[] = {
        posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0),
        posix_spawn_file_actions_adddup2(&actions_, out_fd, 1),
        posix_spawn_file_actions_adddup2(&actions_, err_fd, 2),
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3),
        posix_spawnattr_setsigdefault(&attr_, &defaults),
        posix_spawnattr_setsigmask(&attr_, &empty),
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
    };
    for (const int rc : steps) {
      if (rc != 0) {
        return rc;
      }
    }
    return 0;
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Reads both pipes until the child has closed both; a failing poll or read gives
// up on the output, never on the wait that follows.
Result<void> drain(UniqueFd& out_fd, Bytes& out, UniqueFd& err_fd, Bytes& err) {
  std::uint8_t buf[16384];
  while (out_fd || err_fd) {
    pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Error::last_os_error();
    }
    const std::pair<UniqueFd*, Bytes*> streams[] = {{&out_fd, &out}, {&err_fd, &err}};
    for (std::size_t i = 0; i < 2; ++i) {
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

Result<int> reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return Error::last_os_error();
    }
  }
  return status;
}

}  // namespace

bool ProgramOutput::success() const {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

Result<ProgramOutput> run_program(const std::string& program, std::span<const std::string> argv,
                                  std::span<const EnvVar> extra_env) {
  Pipe out = QN_TRY(make_pipe());
  Pipe err = QN_TRY(make_pipe());
  SpawnSetup setup;
  if (const int rc = setup.prepare(out.write.get(), err.write.get()); rc != 0) {
    return Error::os(rc);
  }
  const std::vector<std::string> env = environment_with(extra_env);
  std::vector<char*> c_argv = c_strings(argv);
  std::vector<char*> c_env = c_strings(env);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), c_argv.data(),
                             c_env.data());
  if (rc != 0) {
    return Error::os(rc);
  }
  // Only the child holds the write ends now, so the reads end when it closes them.
  out.write.reset();
  err.write.reset();
  ProgramOutput result;
  const Result<void> drained = drain(out.read, result.out, err.read, result.err);
  out.read.reset();
  err.read.reset();
  result.wait_status = QN_TRY(reap(pid));
  QN_TRY(drained);
  return result;
}

}  // namespace qn
