/*
 * Runs the harness program inside a test namespace and sends the namespace's IPv4 traffic into its
 * TUN device. The order matters: the device exists only once the program prints "ready", so
 * addresses and routes come after that. A failure at any step leaves ready_ unset, which tests
 * check first.
 */
#include "harness.hpp"

#include <fmt/format.h>

namespace qn::tcpip::test {

Harness::Harness(const Netns& ns, std::vector<std::string> args) {
  std::vector<std::string> argv = ns.exec_prefix();
  argv.push_back(QN_TCPIP_HARNESS);
  argv.push_back("--dev");
  argv.push_back("qtun0");
  argv.insert(argv.end(), args.begin(), args.end());
  auto process = qn::test::Process::spawn(std::move(argv));
  if (!process) {
    return;
  }
  process_.emplace(std::move(*process));
  const auto says_ready = [](std::string_view out) { return out.starts_with("ready"); };
  if (!process_->read_until(says_ready, std::chrono::seconds(20))) {
    return;
  }
  const std::string script =
      "ip link set lo up && ip link set qtun0 mtu 1400 up && ip addr add 198.18.0.1/32 dev qtun0 "
      "&& "
      "ip route add 0.0.0.0/1 dev qtun0 && ip route add 128.0.0.0/1 dev qtun0";
  ready_ = ns.run({"sh", "-c", script}).status == 0;
}

Harness::~Harness() {
  if (process_) {
    process_->stop();
  }
}

// `address` and `port` are pasted in as Python expressions, so `address` may use the thread's
// index `i`.
std::string parallel_echo_script(int connections, std::string_view address, std::string_view port,
                                 int bytes, int timeout_seconds, bool start_together) {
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
