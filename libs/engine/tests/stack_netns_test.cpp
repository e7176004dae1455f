// The stack on a real TUN device, with the kernel's applications in a namespace of
// the test's own: qn-engine-harness runs the engine, curl and Python connect.

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>

#include "tests/fixtures/netns.hpp"
#include "tests/fixtures/process.hpp"

namespace qn::engine::test {
namespace {

using namespace std::chrono_literals;
using qn::test::Netns;
using qn::test::Process;

class StackNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = Netns::skip_reason()) {
      GTEST_SKIP() << *reason;
    }
    ns_.emplace();
    std::vector<std::string> argv = ns_->exec_prefix();
    // Flows wait for their first bytes far longer than any test: accepted
    // connections stay held until the stack stops.
    argv.insert(argv.end(), {QN_ENGINE_HARNESS, "--sniff-ms", "3600000"});
    auto harness = Process::spawn(std::move(argv));
    ASSERT_TRUE(harness);
    harness_.emplace(std::move(*harness));
    ASSERT_TRUE(harness_->read_until(
        [](std::string_view out) { return out.find("ready\n") != std::string_view::npos; }, 20s))
        << harness_->output();
    const auto routes = ns_->run({"sh", "-c",
                                  "ip link set lo up && ip route add 0.0.0.0/1 dev qntun0 && "
                                  "ip route add 128.0.0.0/1 dev qntun0 && "
                                  "ip -6 route add ::/1 dev qntun0"});
    ASSERT_EQ(routes.status, 0) << routes.out;
  }
  void TearDown() override {
    if (harness_) {
      harness_->stop();
    }
  }

  // Signals the harness and waits until its output holds `text` `count` times.
  // SIGUSR1 prints the counters as they are, so it is sent again each second until
  // they show `text`: the core may accept a connection just after the first print.
  bool signal_and_wait(int signal, std::string_view text, std::size_t count = 1) {
    const auto seen_enough = [&](std::string_view out) {
      std::size_t seen = 0;
      for (auto at = out.find(text); at != std::string_view::npos; at = out.find(text, at + 1)) {
        ++seen;
      }
      return seen >= count;
    };
    const int rounds = signal == SIGUSR1 ? 10 : 1;
    for (int round = 0; round < rounds; ++round) {
      ::kill(harness_->pid(), signal);
      if (harness_->read_until(seen_enough, signal == SIGUSR1 ? 1s : 10s)) {
        return true;
      }
    }
    return false;
  }

  std::optional<Netns> ns_;
  std::optional<Process> harness_;
};

TEST_F(StackNetns, Ipv6ConnectionIsRefusedAtOnce) {
  // A reset with a bad checksum would be dropped by the kernel, and curl would
  // wait out its limit (exit 28) instead of failing to connect (exit 7).
  const auto curl = ns_->run({"curl", "-6", "-s", "--max-time", "10", "http://[2001:db8::7]:80/"});
  EXPECT_EQ(curl.status, 7);
  const auto refused = ns_->python(R"(
import socket
try:
    socket.create_connection(("2001:db8::7", 443), timeout=10)
except OSError as e:
    print(e.strerror)
)");
  EXPECT_EQ(refused.out, "Connection refused\n");
}

TEST_F(StackNetns, ConnectionsAreHeldAndResetWhenTheStackStops) {
  std::vector<std::string> argv = ns_->exec_prefix();
  argv.insert(argv.end(), {qn::test::kPython, "-c", R"(
import socket, sys
socks = [socket.create_connection(("198.18.%d.1" % i, 80 + i), timeout=10) for i in range(3)]
print("connected", flush=True)
sys.stdin.readline()
resets = 0
for s in socks:
    try:
        s.recv(100)
    except ConnectionResetError:
        resets += 1
print("resets", resets, flush=True)
)"});
  auto app = Process::spawn(std::move(argv));
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->read_until(
      [](std::string_view out) { return out.find("connected\n") != std::string_view::npos; }, 20s))
      << app->output();
  ASSERT_TRUE(signal_and_wait(SIGUSR1, "tcp_accepted=3")) << harness_->output();
  EXPECT_NE(harness_->output().find("tcp_flows=3 udp_flows=0 tcp_accepted=3"), std::string::npos)
      << harness_->output();

  ASSERT_TRUE(signal_and_wait(SIGUSR2, "stopped\n")) << harness_->output();
  ASSERT_TRUE(signal_and_wait(SIGUSR1, "tcp_accepted=3", 3)) << harness_->output();
  EXPECT_NE(harness_->output().find("tcp_flows=0 udp_flows=0 tcp_accepted=3"), std::string::npos)
      << harness_->output();
  ASSERT_TRUE(app->write_input(as_bytes("go\n")));
  EXPECT_EQ(app->wait(20s), 0);
  EXPECT_NE(app->output().find("resets 3"), std::string::npos) << app->output();
}

}  // namespace
}  // namespace qn::engine::test
