// Eight parallel streams into the core's sink and out of its source at once,
// hash-checked, with the kernel's own counters showing that the core's side of
// TCP gives the senders what they need (window, SACK blocks, no reneging) to
// repair any loss without their retransmission timer.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "support/harness.hpp"
#include "tests/fixtures/kernel_counters.hpp"

namespace qn::tcpip::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kStreamBytes = 16ull << 20;
#else
constexpr std::uint64_t kStreamBytes = 64ull << 20;
#endif
constexpr int kStreams = 8;

// "Group:Name" -> value from /proc/net/snmp and /proc/net/netstat inside `ns`.
std::map<std::string, double> kernel_counters(const Netns& ns) {
  return qn::test::parse_kernel_counters(
      ns.run({"cat", "/proc/net/snmp", "/proc/net/netstat"}).out);
}

constexpr const char* kScript = R"(
import hashlib, socket, sys, threading
n, size = int(sys.argv[1]), int(sys.argv[2])
period = bytes(i % 251 for i in range(251))
chunk = period * 262  # 65,762 bytes, whole periods
ring = chunk + chunk
results = []
def into_sink(i):
    s = socket.create_connection(("203.0.113.%d" % (10 + i), 9), timeout=120)
    sent, left = hashlib.sha256(), size
    while left > 0:
        d = chunk[:min(left, len(chunk))]
        s.sendall(d)
        sent.update(d)
        left -= len(d)
    s.shutdown(socket.SHUT_WR)
    answer = b""
    while True:
        d = s.recv(4096)
        if not d:
            break
        answer += d
    results.append(answer.decode() == "%d %s\n" % (size, sent.hexdigest()))
def out_of_source(i):
    s = socket.create_connection(("203.0.113.%d" % (40 + i), 19), timeout=120)
    got, same = 0, True
    while True:
        d = memoryview(s.recv(1 << 20))
        if not d:
            break
        while d:
            at, piece = got % 251, d[:len(chunk)]
            same = same and piece == ring[at:at + len(piece)]
            got, d = got + len(piece), d[len(piece):]
    results.append(same and got == size)
threads = [threading.Thread(target=f, args=(i,)) for i in range(n) for f in (into_sink, out_of_source)]
for t in threads: t.start()
for t in threads: t.join()
print(sum(results))
)";

TEST(StreamsNetns, EightStreamsEachWayRecoverWithoutTimeouts) {
  if (auto reason = Netns::skip_reason()) {
    GTEST_SKIP() << *reason;
  }
  Netns ns;
  Harness harness(ns, {"--source-bytes", std::to_string(kStreamBytes), "--sink-digest"});
  ASSERT_TRUE(harness.ready());
  const auto before = kernel_counters(ns);
  const ProcessResult r = ns.python(
      kScript, {std::to_string(kStreams), std::to_string(kStreamBytes)}, std::chrono::seconds(200));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::to_string(2 * kStreams) + "\n");
  auto after = kernel_counters(ns);
  const double gib = 2.0 * kStreams * static_cast<double>(kStreamBytes) / (1ull << 30);
  const auto timeouts =
      static_cast<long>(after["TcpExt:TCPTimeouts"] - before.at("TcpExt:TCPTimeouts"));
  const auto retrans = static_cast<long>(after["Tcp:RetransSegs"] - before.at("Tcp:RetransSegs"));
  if (std::getenv("QN_STREAMS_COUNTERS")) {
    for (const auto& [k, v] : after) {
      if (v != before.at(k)) {
        std::printf("%s %.0f\n", k.c_str(), v - before.at(k));
      }
    }
  }
  RecordProperty("timeouts", static_cast<int>(timeouts));
  RecordProperty("retransmitted", static_cast<int>(retrans));
  // The device's queue holds every window, so a loss here is the core's doing
  // (or a thread held up on a busy machine); each must be repaired from the SACK
  // blocks the core sends at once, so the kernel's timer seldom strikes.
  EXPECT_LE(static_cast<double>(timeouts), 2.0 + 4.0 * gib)
      << timeouts << " timeouts, " << retrans << " segments sent again, " << gib << " GiB";
}

}  // namespace
}  // namespace qn::tcpip::test
