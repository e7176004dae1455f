// The core against the Linux kernel: applications in a namespace of the test's
// own connect through a TUN device to addresses that the core answers for.

#include <gtest/gtest.h>

#include <memory>

#include "support/harness.hpp"

namespace qn::tcpip::test {
namespace {

class CoreNetns : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void start(std::vector<std::string> args) {
    if (auto reason = Netns::skip_reason()) {
      GTEST_SKIP() << *reason;
    }
    harness.reset();
    if (!ns) {
      ns = std::make_unique<Netns>();
    }
    harness = std::make_unique<Harness>(*ns, std::move(args));
    ASSERT_TRUE(harness->ready());
  }
  ProcessResult python(const std::string& script, std::vector<std::string> args = {}) {
    return ns->python(script, std::move(args));
  }
  std::unique_ptr<Netns> ns;
  std::unique_ptr<Harness> harness;
};

TEST_F(CoreNetns, HttpRequestWithCurl) {
  const ProcessResult r =
      ns->run({"curl", "-sS", "--max-time", "20", "http://203.0.113.80/index.html"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "hello from the userspace stack\n");
}

TEST_F(CoreNetns, HalfCloseWithNetcat) {
  // nc -N shuts its sending side at the end of its input and still reads the echo.
  const ProcessResult r =
      ns->run({"nc", "-N", "-w", "20", "198.51.100.20", "7"}, "hello, half-closed\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "hello, half-closed\n");
}

TEST_F(CoreNetns, UdpEchoFromTheAddressSentTo) {
  const ProcessResult r = python(R"(
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(10)
for dst in [("203.0.113.53", 53), ("100.64.7.7", 4444)]:
    s.sendto(b"datagram to %s" % dst[0].encode(), dst)
    data, src = s.recvfrom(2048)
    print(data.decode(), src == dst)
)");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "datagram to 203.0.113.53 True\ndatagram to 100.64.7.7 True\n");
}

TEST_F(CoreNetns, AbortIsSeenAsResetByTheKernel) {
  const ProcessResult r = python(R"(
import socket
s = socket.create_connection(("203.0.113.5", 5), timeout=10)
s.sendall(b"abort me")
try:
    print(repr(s.recv(100)))
except ConnectionResetError:
    print("reset")
)");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "reset\n");
}

TEST_F(CoreNetns, EchoesALargeTransferIntact) {
  const std::size_t size = 100u << 20;
  const ProcessResult r = python(kEchoClientScript, {"203.0.113.7", "7", std::to_string(size)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::to_string(size) + " match\n");
}

TEST_F(CoreNetns, TwoHundredParallelConnections) {
  const ProcessResult r = python(parallel_echo_script(200, R"("10.%d.%d.1" % (i // 256, i % 256))",
                                                      "1000 + i", 32768, 60, true));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "200\n");
}

TEST_F(CoreNetns, PortReusedRightAfterTheServerClosedFirstConnectsAtOnce) {
  // The HTTP responder closes first, so the core holds each four-tuple in
  // TIME-WAIT. The kernel reconnects from the same port with a SYN beyond the old
  // connection's sequence numbers: at once its clock-driven ISN lands inside the
  // old window, after a pause of 30 ms beyond it. Each connect and its answer
  // must come within a second, never after the kernel's one-second SYN retry.
  const ProcessResult r = python(R"(
import socket, struct, time
PORT = 47001
results = []
for i in range(21):
    if i % 2 == 0:
        time.sleep(0.03)
    start = time.monotonic()
    try:
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # close() waits until our FIN is acknowledged, so the port is free again.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 5))
        s.bind(("0.0.0.0", PORT))
        s.settimeout(1)
        s.connect(("203.0.113.80", 80))
        s.sendall(b"GET / HTTP/1.0\r\n\r\n")
        data = b""
        while True:
            d = s.recv(4096)
            if not d:
                break
            data += d
        s.close()
        ok = data.endswith(b"hello from the userspace stack\n")
        results.append("ok" if ok else "round %d: answer %r" % (i, data))
    except OSError as e:
        results.append("round %d: %s after %.2f s" % (i, e, time.monotonic() - start))
bad = [r for r in results if r != "ok"]
print("%d of 21" % results.count("ok"), *bad[:3])
)");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "21 of 21\n");
}

TEST_F(CoreNetns, KernelDropsASegmentWithAWrongChecksum) {
  start({"--source-bytes", "100000", "--corrupt-port", "19"});
  auto csum_errors = [&] {
    const ProcessResult snmp = ns->run({"cat", "/proc/net/snmp"});
    // The second "Tcp:" line holds the values; InCsumErrors is the last column.
    const std::size_t first = snmp.out.find("Tcp:");
    const std::size_t second = snmp.out.find("Tcp:", first + 1);
    const std::string line = snmp.out.substr(second, snmp.out.find('\n', second) - second);
    return std::stol(line.substr(line.rfind(' ') + 1));
  };
  const long before = csum_errors();
  const ProcessResult r = python(R"(
import socket
s = socket.create_connection(("192.0.2.19", 19), timeout=30)
data = b""
while True:
    d = s.recv(65536)
    if not d:
        break
    data += d
print(len(data), data == bytes(i % 251 for i in range(100000)))
)");
  EXPECT_EQ(r.status, 0);
  // The spoiled segment was dropped and counted; its retransmission got through.
  EXPECT_EQ(r.out, "100000 True\n");
  EXPECT_EQ(csum_errors(), before + 1);
}

}  // namespace
}  // namespace qn::tcpip::test
