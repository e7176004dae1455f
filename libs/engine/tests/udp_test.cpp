// The UDP flow table in-process: the test plays the stack thread and reads the
// UdpSend commands the flows send back; flow tasks run on a worker thread.

#include "engine/udp.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <thread>

#include "base/log_capture.hpp"
#include "base/text.hpp"
#include "support/plain_vless.hpp"
#include "support/sockets.hpp"
#include "tests/fixtures/echo_servers.hpp"

namespace qn::engine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The application side of every key built here, and so the destination that replies() expects on
// each UdpSend.
const auto kApp = asio::ip::make_address_v4("10.0.0.2");
const auto kLoopback = asio::ip::address_v4::loopback();

// A plain UDP socket on a loopback address, for playing a flow's peer and
// strangers beside it.
class LoopbackUdp {
 public:
  // Port 0 lets the kernel pick a free port, which port() then reads back. A given port lets a
  // test hold the same port on a second loopback address.
  explicit LoopbackUdp(const char* address, std::uint16_t port = 0)
      : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in at = endpoint(asio::ip::make_address_v4(address), port);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << address;
  }
  ~LoopbackUdp() { ::close(fd_); }
  // The object owns the descriptor, and a copy would close it a second time.
  LoopbackUdp(const LoopbackUdp&) = delete;
  LoopbackUdp& operator=(const LoopbackUdp&) = delete;

  std::uint16_t port() const {
    sockaddr_in at{};
    socklen_t len = sizeof at;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len);
    return ntohs(at.sin_port);
  }
  void send_to(const sockaddr_in& to, const std::string& text) const {
    EXPECT_EQ(::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to),
              static_cast<ssize_t>(text.size()));
  }
  // The next datagram's sender, or none within 10 s.
  std::optional<sockaddr_in> receive() const {
    // The socket is blocking, so the poll bounds the wait: a datagram that never comes fails the
    // test instead of hanging it.
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 10000) != 1) {
      return std::nullopt;
    }
    // A longer datagram would be cut to this size, which does no harm because only the sender's
    // address is returned.
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    if (::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) < 0) {
      return std::nullopt;
    }
    return from;
  }

  // Takes address and port in host byte order, as asio gives them, and stores both in network
  // order.
  static sockaddr_in endpoint(asio::ip::address_v4 address, std::uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(address.to_uint());
    at.sin_port = htons(port);
    return at;
  }

 private:
  const int fd_;
};

Router loopback_direct() {
  RouterRules rules;
  rules.cidrs = {"127.0.0.0/8"};
  return Router(rules);
}

// A delivered datagram goes to a flow task on `io_`, and what comes back lands in `channel_` as a
// UdpSend, where replies() picks it up. Direct flows talk to real loopback sockets, while proxied
// ones dial a node address that refuses.
class UdpTableTest : public ::testing::Test {
 protected:
  UdpTableTest() {
    Outbound o;
    o.config.server = "127.0.0.1";
    o.config.server_ip = kLoopback;
    o.config.port = refusing_.addr.port();
    o.protect = std::make_shared<test::RecordingProtect>();
    o.dialer_for_test = dialer_;
    engine_ = std::make_shared<Engine>(std::move(o), loopback_direct());
    table_.emplace(io_.get_executor(), StackSender(channel_, pending_), engine_);
  }

  // The order matters: the table and the mux end their work first, then the guard is released so
  // that run() can return, and only then is the thread joined. With the guard still held, the join
  // would never finish. Tests that never started the worker have nothing to join.
  ~UdpTableTest() override {
    table_.reset();
    engine_->mux()->close_all();
    work_.reset();
    if (worker_.joinable()) {
      worker_.join();
    }
  }

  // Until this is called nothing posted to `io_` runs, so a test can fill a flow's queue before
  // its task takes anything.
  void start_worker() {
    worker_ = std::thread([this] { io_.run(); });
  }

  // The next `n` replies toward the application, in order.
  std::vector<std::string> replies(std::size_t n) {
    std::vector<std::string> out;
    std::unique_lock lock(channel_->lock);
    while (out.size() < n) {
      // Waiting releases the lock, so a flow can push meanwhile. The 10 s apply to each wait, not
      // to the whole call, and on a timeout the result is shorter than `n`, which callers notice
      // by comparing it.
      if (channel_->items.empty() &&
          !channel_->ready.wait_for(lock, 10s, [&] { return !channel_->items.empty(); })) {
        break;
      }
      auto* send = std::get_if<stack_command::UdpSend>(&channel_->items.front());
      if (send) {
        EXPECT_EQ(send->dst, kApp);
        out.emplace_back(as_text(send->payload));
      }
      // Commands of other kinds are removed too, without counting toward `n`.
      channel_->items.pop_front();
    }
    return out;
  }

  // With the default source port, equal destination ports give the same key and thus the same
  // flow. Passing `src_port` opens separate flows to one peer.
  UdpFlowKey key_to(std::uint16_t port, std::uint16_t src_port = 40000) const {
    return UdpFlowKey{kApp, src_port, kLoopback, port};
  }

  static Bytes text(const std::string& t) { return Bytes(t.begin(), t.end()); }

  const test::Listener refusing_ = test::refusing_on("127.0.0.1");
  std::shared_ptr<test::PlainVlessDialer> dialer_ = std::make_shared<test::PlainVlessDialer>();
  std::shared_ptr<detail::CommandChannel> channel_ = std::make_shared<detail::CommandChannel>();
  std::shared_ptr<std::atomic<std::uint64_t>> pending_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  asio::io_context io_;
  // Keeps run() from returning while no task is pending. It is declared after `io_` because it
  // takes its executor.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      io_.get_executor()};
  std::shared_ptr<Engine> engine_;
  // Optional so that the destructor can end the table while the worker still runs.
  std::optional<UdpTable> table_;
  std::thread worker_;
};

TEST_F(UdpTableTest, SixteenWaitingDatagramsGoOutInOrderAndTheSeventeenthIsDropped) {
  qn::test::UdpEchoServer echo;
  const auto key = key_to(echo.port());
  // The flow task has not run yet: its queue takes 16.
  for (int i = 0; i < 17; ++i) {
    // The return value is true for the seventeenth as well, so it does not tell that a datagram
    // was dropped.
    EXPECT_TRUE(table_->deliver(key, text(std::to_string(i)), RouteAction::Direct));
  }
  start_worker();
  auto first = replies(16);
  ASSERT_EQ(first.size(), 16u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(first[i], std::to_string(i));
  }
  // Payloads count from 0, so the seventeenth is "16". Had it been queued, it would come back
  // ahead of "last".
  table_->deliver(key, text("last"), RouteAction::Direct);
  EXPECT_EQ(replies(1), std::vector<std::string>{"last"}) << "16 never came back";
  EXPECT_EQ(table_->size(), 1u);
}

TEST_F(UdpTableTest, DirectFlowTakesDatagramsFromItsPeerOnly) {
  start_worker();
  const LoopbackUdp peer("127.0.0.1");
  table_->deliver(key_to(peer.port()), text("hello"), RouteAction::Direct);
  // The sender seen here is the flow's own socket, the address that the strangers below need to
  // reach it.
  const auto flow = peer.receive();
  ASSERT_TRUE(flow);
  // Another port on the peer's address, and the peer's port on another address.
  const LoopbackUdp other_port("127.0.0.1");
  const LoopbackUdp other_address("127.0.0.2", peer.port());
  other_port.send_to(*flow, "from another port");
  other_address.send_to(*flow, "from another address");
  peer.send_to(*flow, "reply");
  // Strangers' datagrams, sent first, would have come back first.
  EXPECT_EQ(replies(1), std::vector<std::string>{"reply"});
}

TEST_F(UdpTableTest, FlowWhoseTaskEndedIsReplacedByTheNextDatagram) {
  log::Capture capture;
  start_worker();
  const auto key = key_to(9);
  // Proxied to a node that refuses: the flow's task ends with the dial's error.
  table_->deliver(key, text("a"), RouteAction::Proxy);
  ASSERT_TRUE(capture.wait_for("qn_engine::udp", "udp flow 127.0.0.1:9 ended: ", 10s));
  // The task logs its end just before it marks itself closed, so a datagram in
  // between still meets the old entry; the next one after that must replace it.
  bool dialled_again = false;
  // At most 50 rounds of 200 ms, about 10 s. The first datagram made dial one, so a second dial
  // shows that a new flow took the key.
  for (int i = 0; i < 50 && !dialled_again; ++i) {
    table_->deliver(key, text("b"), RouteAction::Proxy);
    dialled_again = dialer_->wait_for_dials(2, 200ms);
  }
  EXPECT_TRUE(dialled_again);
  EXPECT_EQ(table_->size(), 1u);
}

TEST_F(UdpTableTest, FlowEndedByTheTableLogsNothing) {
  log::Capture capture;
  start_worker();
  const LoopbackUdp peer("127.0.0.1");
  table_->deliver(key_to(peer.port()), text("hello"), RouteAction::Direct);
  ASSERT_TRUE(peer.receive()) << "the flow's task is up and waits for replies";
  // An hour ahead is past both idle limits, so the flow ends at once without real waiting.
  table_->expire(Clock::now() + 1h);
  EXPECT_EQ(table_->size(), 0u);
  // Absence can only be shown by waiting, so a passing run spends the full second here.
  EXPECT_FALSE(capture.wait_for("qn_engine::udp", "ended", 1s));
}

// No worker is needed: expire() is given the time to judge by, so the limits are tested without
// sleeping.
TEST_F(UdpTableTest, IdleLimitsAreFiveSecondsForDnsAndSixtyOtherwise) {
  const auto start = Clock::now();
  table_->deliver(key_to(53), text("q"), RouteAction::Direct);
  table_->deliver(key_to(123), text("t"), RouteAction::Direct);
  // Both flows were last active between `start` and `opened`. Measured from `start`, a flow's idle
  // time is at most the offset; measured from `opened`, at least. If a flow opened 2 ms after
  // `start`, `start + 5s` finds it idle for 4,998 ms and it stays, while `opened + 5010ms` finds
  // it idle for 5,010 ms or more and it goes.
  const auto opened = Clock::now();
  table_->expire(start + 5s);  // never more than 5 s idle yet
  EXPECT_EQ(table_->size(), 2u);
  table_->expire(opened + 5010ms);
  EXPECT_EQ(table_->size(), 1u) << "the DNS flow goes";
  table_->expire(opened + 59s);
  EXPECT_EQ(table_->size(), 1u);
  table_->expire(opened + 60010ms);
  EXPECT_EQ(table_->size(), 0u);
}

TEST_F(UdpTableTest, RerouteEndsOnlyTheFlowsWhoseActionMoved) {
  table_->deliver(key_to(1000), text("d"), RouteAction::Direct);
  table_->deliver(key_to(1001), text("d"), RouteAction::Direct);
  // The same rules give each flow the action it already has, so none ends and the count is 0.
  EXPECT_EQ(table_->reroute(loopback_direct()), 0u);
  EXPECT_EQ(table_->size(), 2u);
  EXPECT_EQ(table_->reroute(Router(RouterRules{})), 2u) << "loopback now goes through the node";
  EXPECT_EQ(table_->size(), 0u);
}

TEST_F(UdpTableTest, KeyBeyondTheLimitEvictsTheIdlestFlow) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Each direct flow holds a socket, and a full table of them can exceed a low soft limit. Only
  // the soft limit is raised, no further than the hard one, and it stays raised for the rest of
  // the process.
  if (limit.rlim_cur < 4096) {
    limit.rlim_cur = std::min<rlim_t>(4096, limit.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  start_worker();
  log::Capture capture;
  // A peer that never answers nor refuses, so that every flow stays open.
  const LoopbackUdp sink("127.0.0.1");
  const auto key = [&](std::uint16_t i) {
    // One peer, but a source port for each index, so every index is its own flow: index 500 has
    // source port 10500.
    return key_to(sink.port(), static_cast<std::uint16_t>(10000 + i));
  };
  for (std::uint16_t i = 0; i < UdpTable::kMaxFlows; ++i) {
    table_->deliver(key(i), text("x"), RouteAction::Direct);
  }
  EXPECT_EQ(table_->size(), UdpTable::kMaxFlows);
  // Exactly kMaxFlows flows fit; only one more key makes the table evict.
  EXPECT_FALSE(capture.contains("qn_engine::udp", "UDP table full"));
  // Every flow but one, neither the first nor the last opened, is active again.
  std::this_thread::sleep_for(20ms);
  constexpr std::uint16_t kQuiet = 500;
  // After this pass the quiet flow's last activity is at least 20 ms older than that of any other.
  // Evicting by age of opening would pick index 0 instead and fail the last check.
  for (std::uint16_t i = 0; i < UdpTable::kMaxFlows; ++i) {
    if (i != kQuiet) {
      table_->deliver(key(i), text("y"), RouteAction::Direct);
    }
  }
  // The first index not yet in the table. It is accepted and the size stays the same, so exactly
  // one older flow made room.
  EXPECT_TRUE(table_->deliver(key(UdpTable::kMaxFlows), text("x"), RouteAction::Direct));
  EXPECT_EQ(table_->size(), UdpTable::kMaxFlows);
  const auto lines = capture.lines();
  const auto full = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("UDP table full") != std::string::npos;
  });
  EXPECT_EQ(full, 1);
  // The key in the message identifies the victim, which the table's size alone could not show.
  EXPECT_TRUE(capture.contains(
      "qn_engine::udp", "UDP table full, evicting the idlest flow " + key(kQuiet).to_string()));
}

}  // namespace
}  // namespace qn::engine
