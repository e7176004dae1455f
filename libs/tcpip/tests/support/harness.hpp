#pragma once

// The tcpip harness on a TUN device inside a test's namespace, and the Python
// clients the tcpip netns tests run against it.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fixtures/netns.hpp"
#include "tests/fixtures/process.hpp"

namespace qn::tcpip::test {

using qn::test::kPython;
using qn::test::Netns;
using qn::test::ProcessResult;

// The harness inside `ns` on device "qtun0" with 198.18.0.1 and the two halves
// of the IPv4 space routed into it.
class Harness {
 public:
  Harness(const Netns& ns, std::vector<std::string> args);
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;
  bool ready() const { return ready_; }
  int pid() const { return process_ ? process_->pid() : -1; }

 private:
  std::optional<qn::test::Process> process_;
  bool ready_ = false;
};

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
