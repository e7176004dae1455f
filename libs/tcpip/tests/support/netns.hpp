#pragma once

// Test plumbing for the netns tests: a network namespace of the test's own, the
// processes it runs inside, and the harness on a TUN device in it. Nothing here
// touches the machine's own namespace except creating and deleting the named one.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qn::tcpip::test {

struct ProcessResult {
  int status = -1;  // exit code, or -1 when killed at the deadline
  std::string out;  // standard output
};

// Runs argv (looked up in PATH), feeding `input`, and waits at most `timeout`.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {},
                          std::chrono::seconds timeout = std::chrono::seconds(60));

class Netns {
 public:
  // Why netns tests cannot run here, or nothing when they can.
  static std::optional<std::string> skip_reason();

  Netns();
  ~Netns();
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;

  const std::string& name() const { return name_; }
  // argv run inside the namespace.
  ProcessResult run(std::vector<std::string> argv, const std::string& input = {},
                    std::chrono::seconds timeout = std::chrono::seconds(60)) const;
  std::vector<std::string> exec_prefix() const { return {"ip", "netns", "exec", name_}; }
  // A Python script run inside the namespace with `args` as its arguments.
  ProcessResult python(const std::string& script, std::vector<std::string> args = {},
                       std::chrono::seconds timeout = std::chrono::seconds(120)) const;

 private:
  std::string name_;
};

// The harness inside `ns` on device "qtun0" with 198.18.0.1 and the two halves
// of the IPv4 space routed into it.
class Harness {
 public:
  Harness(const Netns& ns, std::vector<std::string> args);
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The Python interpreter of the system.
inline const char* kPython = "/usr/bin/python3";

// An echo client, arguments ADDRESS PORT SIZE: sends SIZE random bytes while it
// reads the echo, half-closes, and prints the bytes echoed and whether the hashes match.
inline constexpr const char* kEchoClientScript = R"(
import hashlib, os, socket, sys, threading
addr, port, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
s = socket.create_connection((addr, port), timeout=150)
sent = hashlib.sha256()
def writer():
    left = size
    while left > 0:
        chunk = os.urandom(min(left, 65536))
        s.sendall(chunk)
        sent.update(chunk)
        left -= len(chunk)
    s.shutdown(socket.SHUT_WR)
t = threading.Thread(target=writer)
t.start()
got, echoed = 0, hashlib.sha256()
while True:
    d = s.recv(1 << 20)
    if not d:
        break
    echoed.update(d)
    got += len(d)
t.join()
print(got, "match" if echoed.digest() == sent.digest() else "differ")
)";

// A Python client that opens `connections` connections from threads of its own,
// sends `bytes` random bytes on each, half-closes, reads the echo back and prints
// how many came back intact. `address` and `port` are Python expressions of the
// connection number i; with `start_together` every connection is up before any sends.
std::string parallel_echo_script(int connections, std::string_view address, std::string_view port,
                                 int bytes, int timeout_seconds, bool start_together);

}  // namespace qn::tcpip::test
