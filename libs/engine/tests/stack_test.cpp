// The stack without root: a SOCK_SEQPACKET socket pair stands in for the TUN
// device, one packet per message, and the test plays the applications behind it.

#include "engine/stack.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/log_capture.hpp"
#include "engine/tun_pumps.hpp"
#include "engine/vnet_header.hpp"
#include "support/packets.hpp"
#include "tests/fixtures/log_lines.hpp"

namespace qn::engine::test {
namespace {

using namespace std::chrono_literals;
using qn::test::count_lines;

const asio::ip::address_v4 kApp4({10, 8, 0, 2});
const asio::ip::address_v4 kRemote4({198, 18, 0, 5});
constexpr const char* kTarget = "qn_engine::stack";

// Counters move on other threads; there is no event to wait on, so they are
// polled up to a deadline.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The warnings' drop counts, in order.
std::vector<std::uint64_t> drop_counts(const log::Capture& capture, std::string_view prefix) {
  std::vector<std::uint64_t> out;
  for (const auto& line : capture.lines()) {
    const auto at = line.find(prefix);
    if (at != std::string::npos) {
      out.push_back(std::stoull(line.substr(at + prefix.size())));
    }
  }
  return out;
}

class StackTest : public ::testing::Test {
 protected:
  StackTest() {
    for (int i = 0; i < 2; ++i) {
      runners_.emplace_back([this] { io_.run(); });
    }
  }
  ~StackTest() override {
    stack_.reset();
    work_.reset();
    io_.stop();
    for (auto& t : runners_) {
      t.join();
    }
  }

  // A stack on a fresh socket pair; the test keeps the other end.
  Result<TunStack> start(TunStackHooks hooks = {}, TunFraming framing = TunFraming::Bare) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
      return Error::last_os_error();
    }
    peer_.reset(fds[1]);
    auto device = QN_TRY(async::PacketFd::open(io_.get_executor(), UniqueFd(fds[0])));
    return TunStack::start(io_.get_executor(), engine_, std::move(device), framing,
                           std::move(hooks));
  }
  void start_ok(TunStackHooks hooks = {}, TunFraming framing = TunFraming::Bare) {
    auto s = start(std::move(hooks), framing);
    ASSERT_TRUE(s) << fmt::format("{:#}", s.error());
    stack_.emplace(std::move(*s));
  }

  void send(ByteSpan packet) {
    ASSERT_EQ(::send(peer_.get(), packet.data(), packet.size(), 0),
              static_cast<ssize_t>(packet.size()));
  }
  // The next packet the stack wrote, or none within `limit`.
  std::optional<Bytes> receive(std::chrono::milliseconds limit = 10s) {
    pollfd p{peer_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) {
      return std::nullopt;
    }
    Bytes b(65536);
    const ssize_t n = ::recv(peer_.get(), b.data(), b.size(), 0);
    if (n < 0) {
      return std::nullopt;
    }
    b.resize(static_cast<std::size_t>(n));
    return b;
  }

  StackStats& stats() { return *stack_->stats(); }

  asio::io_context io_{2};
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<std::thread> runners_;
  // Flows wait for their first bytes far longer than any test, so an accepted
  // connection stays held until the stack stops.
  std::shared_ptr<Engine> engine_ =
      std::make_shared<Engine>(Outbound{}, Router(RouterRules{}), FlowTimings{.sniff = 1h});
  UniqueFd peer_;
  std::optional<TunStack> stack_;
};

TEST_F(StackTest, ConnectionIsAcceptedHeldAndResetAtStop) {
  start_ok();
  const Bytes syn = ipv4_tcp(kTunApp, kTunRemote, {40000, 80, 1000, 0, kSyn, {}});
  send(syn);
  const auto syn_ack = receive();
  ASSERT_TRUE(syn_ack);
  ASSERT_GE(syn_ack->size(), 40u);
  const Bytes& s = *syn_ack;
  EXPECT_EQ(s[9], 6);
  EXPECT_TRUE(std::equal(kTunRemote.begin(), kTunRemote.end(), &s[12]));
  EXPECT_TRUE(std::equal(kTunApp.begin(), kTunApp.end(), &s[16]));
  const std::size_t tcp = (s[0] & 0x0F) * 4;
  EXPECT_EQ(load_be16(&s[tcp]), 80);
  EXPECT_EQ(load_be16(&s[tcp + 2]), 40000);
  EXPECT_EQ(s[tcp + 13], kSyn | kAck);
  EXPECT_EQ(load_be32(&s[tcp + 8]), 1001u);

  const Bytes ack =
      ipv4_tcp(kTunApp, kTunRemote, {40000, 80, 1001, load_be32(&s[tcp + 4]) + 1, kAck, {}});
  send(ack);
  ASSERT_TRUE(eventually([&] { return stats().tcp_accepted == 1 && stats().tcp_flows == 1; }));

  // IPv6 is counted as read, answered by the reader itself and never queued.
  const Ipv6 app6 = {0xfd, 0, 0x51, 0x4e, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  const Ipv6 remote6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const Bytes syn6 = ipv6_tcp(app6, remote6, {});
  send(syn6);
  const auto reset6 = receive();
  ASSERT_TRUE(reset6);
  EXPECT_EQ(reset6->size(), kIpv6ResetLength);
  ASSERT_TRUE(
      eventually([&] { return stats().tx_bytes == syn.size() + ack.size() + syn6.size(); }));
  EXPECT_EQ(stats().rx_bytes, syn_ack->size());

  const auto stats_kept = stack_->stats();
  stack_->stop();
  EXPECT_EQ(stats_kept->tcp_flows, 0u);
  EXPECT_EQ(stats_kept->tcp_accepted, 1u);
  const auto rst = receive();
  ASSERT_TRUE(rst) << "the writer drains the resets of the shutdown";
  EXPECT_TRUE((*rst)[tcp + 13] & kRst);
  EXPECT_EQ(load_be16(&(*rst)[tcp + 2]), 40000);
}

// Under offload every packet goes behind a virtio-net header, and a read the
// kernel left to segmentation reaches the core as its segments.
TEST_F(StackTest, OffloadSegmentsAReadAndAnswersBehindHeaders) {
  start_ok({}, TunFraming::Offload);
  const auto behind = [](const VnetHeader& header, const Bytes& packet) {
    Bytes out(kVnetHeaderLength + packet.size());
    write_vnet_header(header, out.data());
    std::copy(packet.begin(), packet.end(), out.begin() + kVnetHeaderLength);
    return out;
  };
  // The packet after a header that asks for nothing.
  const auto unframed = [](const std::optional<Bytes>& got) -> std::optional<Bytes> {
    if (!got || got->size() < kVnetHeaderLength ||
        !std::all_of(got->begin(), got->begin() + kVnetHeaderLength,
                     [](std::uint8_t b) { return b == 0; })) {
      return std::nullopt;
    }
    return Bytes(got->begin() + kVnetHeaderLength, got->end());
  };
  const Bytes syn = ipv4_tcp(kTunApp, kTunRemote, {40000, 80, 1000, 0, kSyn, {}});
  send(behind({}, syn));
  const auto syn_ack = unframed(receive());
  ASSERT_TRUE(syn_ack);
  ASSERT_EQ((*syn_ack)[33], kSyn | kAck);
  const std::uint32_t server_seq = load_be32(&(*syn_ack)[24]) + 1;
  send(behind({}, ipv4_tcp(kTunApp, kTunRemote, {40000, 80, 1001, server_seq, kAck, {}})));
  ASSERT_TRUE(eventually([&] { return stats().tcp_flows == 1; }));

  VnetHeader tso{};
  tso.flags = vnet::kNeedsCsum;
  tso.gso_type = vnet::kGsoTcpv4;
  tso.hdr_len = 40;
  tso.gso_size = 1000;
  tso.csum_start = 20;
  tso.csum_offset = 16;
  Bytes data =
      ipv4_tcp(kTunApp, kTunRemote, {40000, 80, 1001, server_seq, kAck | 0x08, Bytes(3000, 'd')});
  store_be16(&data[36], 0);  // the kernel leaves the checksum to the device
  send(behind(tso, data));
  // One cumulative ACK for the three segments: each arrived with its checksum whole.
  std::optional<Bytes> ack;
  while ((ack = unframed(receive())) && load_be32(&(*ack)[28]) != 4001) {
  }
  ASSERT_TRUE(ack) << "no ACK of the 3,000 bytes";
  EXPECT_EQ((*ack)[33] & kAck, kAck);

  const Ipv6 app6 = {0xfd, 0, 0x51, 0x4e, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  const Ipv6 remote6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  send(behind({}, ipv6_tcp(app6, remote6, {})));
  // The IPv4 flow may still send a window update before it: the two flows keep no
  // order between them.
  std::optional<Bytes> reset6;
  while ((reset6 = unframed(receive())) && ((*reset6)[0] >> 4) != 6) {
  }
  ASSERT_TRUE(reset6);
  EXPECT_EQ(reset6->size(), kIpv6ResetLength);
}

TEST_F(StackTest, InputQueueDropsBeyondItsLimitWhileTheThreadIsHeld) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  start_ok({.each_turn_for_test = [released] { released.wait(); }});
  const Bytes packet = ipv4_unknown(kTunApp, kTunRemote, 40);
  const std::uint64_t total = kInputQueueLimit + 10;
  log::Capture capture(log::Level::Warn);
  std::thread writer([&] {
    for (std::uint64_t i = 0; i < total; ++i) {
      ::send(peer_.get(), packet.data(), packet.size(), 0);
    }
  });
  writer.join();
  const bool all_read = eventually([&] { return stats().tx_bytes == total * packet.size(); });
  release.set_value();
  ASSERT_TRUE(all_read);
  EXPECT_EQ(drop_counts(capture, "lwip input queue full, dropped "),
            (std::vector<std::uint64_t>{1, 2, 4, 8}));
  EXPECT_TRUE(eventually([&] { return stack_->commands().input_pending() == 0; }));
}

TEST_F(StackTest, OutputQueueDropsBeyondItsLimitAndTheWriterDrains) {
  start_ok();
  log::Capture capture(log::Level::Warn);
  constexpr std::uint64_t kSends = 17000;
  const Bytes payload(10, 'u');
  for (std::uint64_t i = 0; i < kSends; ++i) {
    send_stack_command(stack_->commands(),
                       stack_command::UdpSend(kRemote4, 53, kApp4, 5353, payload));
  }
  // Stop behind them: the thread handles all of them first, then closes the
  // output queue, and the writer ends once it is empty.
  send_stack_command(stack_->commands(), stack_command::Stop{});
  const std::size_t packet_size = 20 + 8 + payload.size();
  ASSERT_TRUE(eventually([&] { return count_lines(capture, "dropped") > 0; }));
  std::uint64_t received = 0;
  while (const auto p = receive(2s)) {
    EXPECT_EQ(p->size(), packet_size);
    ++received;
  }
  const std::uint64_t queued = stats().rx_bytes / packet_size;
  EXPECT_EQ(received, queued);
  const std::uint64_t dropped = kSends - queued;
  ASSERT_GT(dropped, 0u);
  const auto warned = drop_counts(capture, "tun output queue full, dropped ");
  ASSERT_FALSE(warned.empty());
  for (std::size_t i = 0; i < warned.size(); ++i) {
    EXPECT_EQ(warned[i], std::uint64_t{1} << i);
  }
  EXPECT_LE(warned.back(), dropped);
  EXPECT_GT(warned.back() * 2, dropped);
}

TEST_F(StackTest, UdpSendUpToTheLargestIpv4Payload) {
  start_ok();
  for (std::size_t size : {std::size_t{65508}, std::size_t{65507}}) {
    send_stack_command(stack_->commands(),
                       stack_command::UdpSend(kRemote4, 53, kApp4, 5353, Bytes(size, 'x')));
  }
  const auto p = receive();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->size(), 20u + 8u + 65507u);
  EXPECT_FALSE(receive(300ms)) << "the 65,508-byte payload is dropped";
}

// A datagram toward the app whose payload is `n` as two bytes, so that its order
// shows at the other end.
stack_command::UdpSend numbered_datagram(std::uint16_t n) {
  return stack_command::UdpSend(
      kRemote4, 53, kApp4, 5353,
      Bytes{static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xff)});
}
std::optional<std::uint16_t> datagram_number(const std::optional<Bytes>& packet) {
  if (!packet || packet->size() != 20u + 8u + 2u) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(((*packet)[28] << 8) | (*packet)[29]);
}

TEST_F(StackTest, ACommandQueuedWithoutAWakeUpIsTakenAtTheTickOrInItsPlace) {
  start_ok();
  // Nothing else comes: the thread takes it when its tick wakes it.
  ASSERT_TRUE(queue_stack_command(stack_->commands(), numbered_datagram(0)));
  EXPECT_EQ(datagram_number(receive()), 0);

  // From another thread, every other command without a wake-up: each comes out in
  // its place, none waits for a tick, since the one behind it wakes the thread.
  constexpr std::uint16_t kCommands = 2000;
  std::thread sender([commands = stack_->commands()] {
    for (std::uint16_t n = 1; n <= kCommands; ++n) {
      auto command = numbered_datagram(n);
      if (n % 2 == 1) {
        queue_stack_command(commands, std::move(command));
      } else {
        send_stack_command(commands, std::move(command));
      }
    }
  });
  for (std::uint16_t n = 1; n <= kCommands; ++n) {
    const auto got = datagram_number(receive());
    ASSERT_EQ(got, n);
  }
  sender.join();
  EXPECT_EQ(stats().rx_bytes, (kCommands + 1u) * 30u);
}

TEST_F(StackTest, OneStackAtATimeAndStopOnce) {
  log::Capture capture(log::Level::Info);
  start_ok();
  auto second = start();
  ASSERT_FALSE(second);
  EXPECT_EQ(fmt::format("{:#}", second.error()), "a TunStack is already running in this process");
  stack_->stop();
  stack_->stop();
  EXPECT_EQ(count_lines(capture, "lwip stack stopped"), 1u);
  EXPECT_EQ(count_lines(capture, "lwip stack started"), 1u);
  stack_.reset();
  EXPECT_EQ(count_lines(capture, "lwip stack stopped"), 1u);
  start_ok();
  send(ipv4_tcp(kTunApp, kTunRemote, {}));
  EXPECT_TRUE(receive()) << "the restarted stack answers";
}

TEST_F(StackTest, ThreadEndingBeforeStartUpFailsTheStart) {
  auto failed = start({.before_started_for_test = [] { throw std::runtime_error("fault"); }});
  ASSERT_FALSE(failed);
  EXPECT_EQ(fmt::format("{:#}", failed.error()), "lwip thread ended during start-up: fault");
  start_ok();
  send(ipv4_tcp(kTunApp, kTunRemote, {}));
  EXPECT_TRUE(receive());
}

TEST_F(StackTest, ThreadFailingAfterStartUpShutsDownAndStopStillJoins) {
  log::Capture capture(log::Level::Error);
  start_ok({.each_turn_for_test = [] { throw std::runtime_error("fault"); }});
  EXPECT_TRUE(eventually([&] { return capture.contains(kTarget, "lwip thread failed: fault"); }));
  stack_->stop();
  stack_.reset();
  start_ok();
}

}  // namespace
}  // namespace qn::engine::test
