/*
 * Runs commands as child processes with piped standard input and output under a deadline, and
 * builds throwaway network namespaces on top of that. Children start in spawn and are reaped in
 * wait_until, which kills the child's whole process group once time is up. Namespace commands go
 * through run_process with the `ip netns exec` prefix in front. A Harness outlives its constructor
 * instead: it is spawned directly, announces itself on its output, then gets its addresses and
 * routes, and is ended by its destructor.
 */
#include "netns.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>

namespace qn::tcpip::test {
namespace {

pid_t spawn(const std::vector<std::string>& argv, int in_fd, int out_fd) {
  std::vector<char*> args;
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // A group of its own lets kill(-pid) reach whatever the command starts, and leaves the test
    // process out of it.
    setpgid(0, 0);
    signal(SIGPIPE, SIG_DFL);
    // The pipes are opened close-on-exec and dup2 clears that on the copies, so of these pipes
    // only descriptors 0 and 1 reach the program.
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// The child is asked before the clock, so one that has already exited gives its real status even
// past the deadline. Death by a signal and a timeout both return -1.
int wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int st = 0;
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &st, 0);
      return -1;
    }
    usleep(2000);  // polling a child's exit; not a test sleep
  }
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          std::chrono::seconds timeout) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    return {};
  }
  const pid_t pid = spawn(argv, in[0], out[1]);
  close(in[0]);
  // While the parent held this write end, the read below would never see end of file.
  close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ProcessResult r;
  std::size_t fed = 0;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  } else {
    // A blocking write of a large input could stall against a child that is itself stuck writing
    // output nobody reads.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
  }
  char buf[65536];
  for (;;) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(fds, in[1] >= 0 ? 2 : 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    if (in[1] >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(in[1], input.data() + fed, input.size() - fed);
      if (n > 0) {
        fed += static_cast<std::size_t>(n);
      }
      if (n < 0 || fed == input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      r.out.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (in[1] >= 0) {
    close(in[1]);
  }
  close(out[0]);
  // End of output is not exit, so the child gets what remains of the same deadline.
  r.status = wait_until(pid, deadline);
  return r;
}

std::optional<std::string> Netns::skip_reason() {
  if (geteuid() != 0) {
    return "netns tests need root";
  }
  if (access("/dev/net/tun", R_OK | W_OK) != 0) {
    return "no /dev/net/tun";
  }
  if (run_process({"ip", "-V"}, {}, std::chrono::seconds(10)).status != 0) {
    return "no ip command";
  }
  return std::nullopt;
}

Netns::Netns() {
  std::random_device rd;
  // Process 70000 (0x11170) contributes its low 16 bits, 1170, after eight random hex digits.
  name_ = fmt::format("qn-tcpip-{:08x}{:04x}", rd(), getpid() & 0xFFFF);
  run_process({"ip", "netns", "add", name_}, {}, std::chrono::seconds(20));
}

Netns::~Netns() {
  // Whatever still runs inside goes first, then the namespace.
  const ProcessResult pids =
      run_process({"ip", "netns", "pids", name_}, {}, std::chrono::seconds(20));
  std::size_t pos = 0;
  while (pos < pids.out.size()) {
    const std::size_t end = pids.out.find('\n', pos);
    const std::string line = pids.out.substr(pos, end - pos);
    if (!line.empty()) {
      kill(std::stoi(line), SIGKILL);
    }
    if (end == std::string::npos) {
      break;
    }
    pos = end + 1;
  }
  run_process({"ip", "netns", "del", name_}, {}, std::chrono::seconds(20));
}

ProcessResult Netns::run(std::vector<std::string> argv, const std::string& input,
                         std::chrono::seconds timeout) const {
  std::vector<std::string> full = exec_prefix();
  full.insert(full.end(), argv.begin(), argv.end());
  return run_process(full, input, timeout);
}

Harness::Harness(const Netns& ns, std::vector<std::string> args) {
  std::vector<std::string> argv = ns.exec_prefix();
  argv.push_back(QN_TCPIP_HARNESS);
  argv.push_back("--dev");
  argv.push_back("qtun0");
  argv.insert(argv.end(), args.begin(), args.end());
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    return;
  }
  const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = spawn(argv, devnull, out[1]);
  close(devnull);
  // With this end closed, a harness that dies early ends the poll at once instead of after 20
  // seconds.
  close(out[1]);
  pollfd pfd{out[0], POLLIN, 0};
  char buf[64] = {};
  if (poll(&pfd, 1, 20000) > 0 && read(out[0], buf, sizeof buf - 1) > 0) {
    ready_ = std::strncmp(buf, "ready", 5) == 0;
  }
  close(out[0]);
  if (!ready_) {
    return;
  }
  const std::string script =
      "ip link set lo up && ip link set qtun0 mtu 1400 up && ip addr add 198.18.0.1/32 dev qtun0 "
      "&& "
      "ip route add 0.0.0.0/1 dev qtun0 && ip route add 128.0.0.0/1 dev qtun0";
  ready_ = ns.run({"sh", "-c", script}).status == 0;
}

Harness::~Harness() {
  if (pid_ > 0) {
    kill(-pid_, SIGTERM);
    wait_until(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  }
}

ProcessResult Netns::python(const std::string& script, std::vector<std::string> args,
                            std::chrono::seconds timeout) const {
  std::vector<std::string> argv = {kPython, "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, {}, timeout);
}

std::string parallel_echo_script(int connections, std::string_view address, std::string_view port,
                                 int bytes, int timeout_seconds, bool start_together) {
  // `address` and `port` are pasted in as source: `5000 + i` gives port 5003 for i = 3, and a
  // literal address brings its own quotes. A thread that throws adds nothing to ok, so its
  // connection counts as not intact.
  return fmt::format(R"(
import os, socket, threading
N = {0}
barrier = threading.Barrier(N)
ok = []
def one(i):
    s = socket.create_connection(({1}, {2}), timeout={4})
    if {5}:
        barrier.wait()
    data = os.urandom({3})
    s.sendall(data)
    s.shutdown(socket.SHUT_WR)
    got = b""
    while True:
        d = s.recv(65536)
        if not d:
            break
        got += d
    ok.append(got == data)
threads = [threading.Thread(target=one, args=(i,)) for i in range(N)]
for t in threads: t.start()
for t in threads: t.join()
print(sum(ok))
)",
                     connections, address, port, bytes, timeout_seconds,
                     start_together ? "True" : "False");
}

}  // namespace qn::tcpip::test
