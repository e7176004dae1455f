// The IPv6 reset the TUN reader answers SYNs with, and the order of what the
// "lwip" thread and the TUN writer write between them.

#include "engine/tun_pumps.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cstring>
#include <optional>
#include <random>
#include <thread>

#include "base/async/task.hpp"
#include "support/packets.hpp"

namespace qn::engine::test {
namespace {

const Ipv6 kApp = {0xfd, 0, 0x51, 0x4e, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
const Ipv6 kServer = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};

TEST(Ipv6SynReset, AnswersASynWithRstAckFromWhereItWasSent) {
  struct Case {
    const char* name;
    std::uint32_t seq;
    std::uint8_t flags;
    std::size_t data;
    std::uint32_t want_ack;
  };
  const Case cases[] = {
      {"bare SYN", 1000, kSyn, 0, 1001},
      {"SYN with 10 bytes", 1000, kSyn, 10, 1011},
      {"SYN, FIN and 10 bytes", 1000, kSyn | kFin, 10, 1012},
      {"largest sequence number wraps", 0xFFFFFFFF, kSyn, 0, 0},
      {"PSH and URG are not looked at", 7, kSyn | 0x08 | 0x20, 0, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes syn = ipv6_tcp(kApp, kServer, {51000, 443, c.seq, 0, c.flags, Bytes(c.data, 'x')});
    const auto reset = ipv6_syn_reset(syn);
    ASSERT_TRUE(reset);
    const auto& r = *reset;
    EXPECT_EQ(r[0], 0x60);
    EXPECT_EQ(load_be16(&r[4]), 20);
    EXPECT_EQ(r[6], 6);
    EXPECT_EQ(r[7], 64);
    EXPECT_TRUE(std::equal(kServer.begin(), kServer.end(), &r[8]));
    EXPECT_TRUE(std::equal(kApp.begin(), kApp.end(), &r[24]));
    EXPECT_EQ(load_be16(&r[40]), 443);
    EXPECT_EQ(load_be16(&r[42]), 51000);
    EXPECT_EQ(load_be32(&r[44]), 0u);
    EXPECT_EQ(load_be32(&r[48]), c.want_ack);
    EXPECT_EQ(r[52], 0x50);
    EXPECT_EQ(r[53], kRst | kAck);
    EXPECT_EQ(load_be16(&r[54]), 0);
    EXPECT_EQ(load_be16(&r[58]), 0);
    EXPECT_EQ(ipv6_tcp_checksum_residue(r), 0) << "checksum " << load_be16(&r[56]);
  }
}

TEST(Ipv6SynReset, LeavesEverythingElseUnanswered) {
  const Bytes syn = ipv6_tcp(kApp, kServer, {});
  const auto with = [&](auto change) {
    Bytes p = syn;
    change(p);
    return p;
  };
  struct Case {
    const char* name;
    Bytes packet;
  };
  const Case cases[] = {
      {"SYN+ACK", ipv6_tcp(kApp, kServer, {40000, 80, 1, 1, kSyn | kAck, {}})},
      {"RST", ipv6_tcp(kApp, kServer, {40000, 80, 1, 0, kRst, {}})},
      {"SYN+RST", ipv6_tcp(kApp, kServer, {40000, 80, 1, 0, kSyn | kRst, {}})},
      {"plain ACK", ipv6_tcp(kApp, kServer, {40000, 80, 1, 1, kAck, {}})},
      {"UDP", with([](Bytes& p) { p[6] = 17; })},
      {"hop-by-hop header first", with([](Bytes& p) { p[6] = 0; })},
      {"53 bytes, short of the flags", Bytes(syn.begin(), syn.begin() + 53)},
      {"payload length beyond the packet", with([](Bytes& p) { store_be16(&p[4], 21); })},
      {"payload length below the flags", with([](Bytes& p) { store_be16(&p[4], 13); })},
      {"data offset beyond the payload", with([](Bytes& p) { p[52] = 0x60; })},
      {"IPv4", ipv4_tcp({10, 8, 0, 2}, {198, 18, 0, 5}, {})},
      {"empty", Bytes{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ipv6_syn_reset(c.packet));
  }
}

// The test plays the "lwip" thread: it emits numbered packets in bursts of random
// sizes while the writer runs on two workers and the peer takes packets in fits
// and starts through a send buffer of a few packets. So the device keeps refusing
// writes, the writer keeps holding batches, and the thread keeps writing itself
// whenever it finds the writer empty; every packet must still arrive once, in order.
TEST(TunOutputOrder, ThreadsOwnWritesAndTheWritersArriveWholeAndInOrder) {
  constexpr std::uint32_t kPackets = 50000;
  constexpr std::size_t kPacketLength = 300;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd peer(fds[1]);
  const int tiny = 1;  // the kernel's least
  ASSERT_EQ(::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &tiny, sizeof tiny), 0);

  asio::io_context io{2};
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) {
    workers.emplace_back([&] { io.run(); });
  }
  auto opened = async::PacketFd::open(io.get_executor(), UniqueFd(fds[0]));
  ASSERT_TRUE(opened);
  auto device = std::make_shared<async::PacketFd>(std::move(*opened));
  auto [tx, rx] = OutputQueue::channel();
  auto pending = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto writer_batches = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto writer = async::spawn(
      io.get_executor(),
      tun_writer_task(std::move(rx), pending, writer_batches, device, TunFraming::Bare));

  std::uint32_t received = 0;
  std::optional<std::uint32_t> out_of_order;
  std::thread reader([&] {
    std::minstd_rand pace(7);
    Bytes b(kPacketLength + 1);
    pollfd p{peer.get(), POLLIN, 0};
    while (received < kPackets && ::poll(&p, 1, 10000) == 1) {
      if (::recv(peer.get(), b.data(), b.size(), 0) != static_cast<ssize_t>(kPacketLength)) {
        break;
      }
      std::uint32_t number;
      std::memcpy(&number, b.data(), sizeof number);
      if (number != received && !out_of_order) {
        out_of_order = received;
      }
      ++received;
      // A pause now and then fills the send buffer: the pace of a slow peer, not
      // a wait for an event.
      if (pace() % 16 == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(pace() % 100));
      }
    }
  });

  bool thread_wrote = false;
  bool writer_held = false;
  {
    TunOutput output{.sender = std::move(tx),
                     .pending = pending,
                     .writer_batches = writer_batches,
                     .device = device,
                     .framing = TunFraming::Bare,
                     .stats = std::make_shared<StackStats>()};
    std::minstd_rand bursts(11);
    Bytes packet(kPacketLength, 'p');
    for (std::uint32_t number = 0; number < kPackets;) {
      // Far below the queue's limit: nothing may be dropped.
      while (*pending > 1000) {
        std::this_thread::yield();
      }
      const std::uint32_t burst = std::min<std::uint32_t>(1 + bursts() % 100, kPackets - number);
      for (std::uint32_t i = 0; i < burst; ++i, ++number) {
        std::memcpy(packet.data(), &number, sizeof number);
        queue_output_packet(output, packet);
      }
      const std::uint64_t before = *pending;
      send_output_batch(output);
      thread_wrote = thread_wrote || *pending < before;
      writer_held = writer_held || *writer_batches > 0;
    }
    EXPECT_EQ(output.dropped, 0u);
  }  // the queue closes: the writer ends once it has written what it holds

  reader.join();
  EXPECT_EQ(received, kPackets);
  EXPECT_FALSE(out_of_order) << "packet " << *out_of_order << " arrived out of order";
  EXPECT_TRUE(thread_wrote);
  EXPECT_TRUE(writer_held);
  work.reset();
  for (auto& w : workers) {
    w.join();
  }
}

}  // namespace
}  // namespace qn::engine::test
