// The bridge against the Linux kernel: the stack driven through the bridge's
// calls and slots, with applications in a namespace of the test's own.

#include <gtest/gtest.h>

#include <memory>

#include "support/harness.hpp"

namespace qn::tcpip::test {
namespace {

TEST(BridgeNetns, ShutdownResetsEveryApplicationSocket) {
  if (auto reason = Netns::skip_reason()) {
    GTEST_SKIP() << *reason;
  }
  const Netns ns;
  const Harness harness(ns, {"--bridge"});
  ASSERT_TRUE(harness.ready());
  // Twenty-one connections, each known to be through the bridge by an echo; the
  // last one the application has half-closed (the kernel's side waits in
  // FIN-WAIT-2). Then the bridge shuts down: every socket reads ECONNRESET.
  const ProcessResult r = ns.run({kPython, "-c", R"(
import os, signal, socket, sys, time
socks = []
for i in range(21):
    s = socket.create_connection(("10.3.0.%d" % (i + 1), 7000 + i), timeout=20)
    s.sendall(b"ping %d" % i)
    assert s.recv(100) == b"ping %d" % i
    socks.append(s)
socks[-1].shutdown(socket.SHUT_WR)
FIN_WAIT2 = 5
deadline = time.monotonic() + 20
while socks[-1].getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0] != FIN_WAIT2:
    assert time.monotonic() < deadline
    time.sleep(0.01)
os.kill(int(sys.argv[1]), signal.SIGUSR1)
resets = 0
for s in socks:
    try:
        s.recv(100)
    except ConnectionResetError:
        resets += 1
print(resets)
)",
                                  std::to_string(harness.pid())});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "21\n");
}

}  // namespace
}  // namespace qn::tcpip::test
