// The core against the kernel under seeded loss, reordering and duplication,
// slow readers and a full connection table.

#include <gtest/gtest.h>

#include <memory>

#include "support/harness.hpp"

namespace qn::tcpip::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class RecoveryNetns : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args) {
    if (auto reason = Netns::skip_reason()) {
      GTEST_SKIP() << *reason;
    }
    ns = std::make_unique<Netns>();
    harness = std::make_unique<Harness>(*ns, std::move(args));
    ASSERT_TRUE(harness->ready());
  }
  ProcessResult python(const std::string& script, std::vector<std::string> args = {}) {
    return ns->python(script, std::move(args), std::chrono::seconds(170));
  }
  std::unique_ptr<Netns> ns;
  std::unique_ptr<Harness> harness;
};

TEST_F(RecoveryNetns, EchoSurvivesLossReorderingAndDuplicationBothWays) {
  start({"--loss", "0.01", "--reorder", "0.02", "--dup", "0.005", "--seed", "42"});
  // Both directions cross the lossy link: the client's bytes to the core and the
  // echo back. 1 GiB each way; a sanitizer build moves 128 MiB in its time budget.
  const std::size_t size = (kSanitized ? 128ull : 1024ull) << 20;
  const ProcessResult r = python(kEchoClientScript, {"203.0.113.7", "7", std::to_string(size)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::to_string(size) + " match\n");
}

TEST_F(RecoveryNetns, StoppedReaderStallsTheSenderAtTheWindowAndResumes) {
  start({"--source-bytes", "8000000"});
  const ProcessResult r = python(R"(
import socket, termios, fcntl, struct, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
s.settimeout(60)
s.connect(("203.0.113.19", 19))
data = bytearray(s.recv(1000))
def queued():
    return struct.unpack("i", fcntl.ioctl(s, termios.FIONREAD, b"\0\0\0\0"))[0]
# Not reading: the queue fills to the window and stops growing.
deadline, last, steady = time.monotonic() + 30, -1, 0
while time.monotonic() < deadline and steady < 20:
    q = queued()
    steady = steady + 1 if q == last else 0
    last = q
    time.sleep(0.1)
stalled = last
while True:
    d = s.recv(65536)
    if not d:
        break
    data += d
print(stalled < 1000000, len(data), data == bytes(i % 251 for i in range(8000000)))
)");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "True 8000000 True\n");
}

TEST_F(RecoveryNetns, SixHundredConnectionsAtOnce) {
  start({});
  // 512 fit the table; the rest are refused until slots free up, and their SYNs
  // are sent again by the kernel.
  const ProcessResult r = python(parallel_echo_script(
      600, R"("10.1.%d.%d" % (i // 250, i % 250 + 1))", "7", 16384, 120, false));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "600\n");
}

TEST_F(RecoveryNetns, TimeWaitIsReclaimedForTheNextConnection) {
  start({"--source-bytes", "1000"});
  // The source closes first, so each of 512 finished connections waits in
  // TIME-WAIT on the core's side and fills the table; the 513th takes the oldest
  // TIME-WAIT slot at once: the kernel never has to repeat its SYN.
  const ProcessResult r = python(R"(
import socket
def syn_retrans():
    lines = open("/proc/net/netstat").read().splitlines()
    for names, values in zip(lines[::2], lines[1::2]):
        if names.startswith("TcpExt:"):
            return int(values.split()[names.split().index("TCPSynRetrans")])
def fetch(i):
    s = socket.create_connection(("10.2.%d.%d" % (i // 250, i % 250 + 1), 19), timeout=30)
    n = 0
    while True:
        d = s.recv(65536)
        if not d:
            break
        n += len(d)
    s.close()
    return n
print(all(fetch(i) == 1000 for i in range(512)))
before = syn_retrans()
n = fetch(600)
print(n, syn_retrans() - before)
)");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "True\n1000 0\n");
}

}  // namespace
}  // namespace qn::tcpip::test
