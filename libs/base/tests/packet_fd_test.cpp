// A packet descriptor over a SOCK_SEQPACKET pair, written by two tasks on two
// threads at once, as the TUN reader's resets meet the TUN writer's packets.

#include "base/async/packet_fd.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <asio/io_context.hpp>
#include <memory>
#include <thread>

#include "base/async/task.hpp"

namespace qn::async {
namespace {

constexpr int kEach = 3000;

asio::awaitable<void> send_tagged(std::shared_ptr<PacketFd> device, std::uint8_t tag) {
  const std::array<std::uint8_t, 1> packet = {tag};
  for (int i = 0; i < kEach; ++i) {
    auto sent = co_await device->poll_send(packet);
    EXPECT_TRUE(sent);
  }
}

// A descriptor over one end of a SOCK_SEQPACKET pair; the test reads the other.
class PacketFdPair : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    peer_ = UniqueFd(fds[1]);
    auto opened = PacketFd::open(io_.get_executor(), UniqueFd(fds[0]));
    ASSERT_TRUE(opened);
    device_ = std::make_shared<PacketFd>(std::move(*opened));
  }

  asio::io_context io_;
  UniqueFd peer_;
  std::shared_ptr<PacketFd> device_;
};

TEST_F(PacketFdPair, TwoWritersAtOnceGetEveryPacketThrough) {
  spawn(io_.get_executor(), send_tagged(device_, 1));
  spawn(io_.get_executor(), send_tagged(device_, 2));
  // Two threads, so that the writers' steps overlap; the pair's small buffer
  // makes both wait for room again and again.
  std::thread first([&] { io_.run(); });
  std::thread second([&] { io_.run(); });
  std::array<int, 3> seen{};
  for (int got = 0; got < 2 * kEach; ++got) {
    pollfd ready{peer_.get(), POLLIN, 0};
    std::uint8_t tag = 0;
    if (::poll(&ready, 1, 10000) != 1 || ::recv(peer_.get(), &tag, 1, 0) != 1 || tag > 2) {
      ADD_FAILURE() << "no packet after " << got;
      break;
    }
    ++seen[tag];
  }
  io_.stop();
  first.join();
  second.join();
  EXPECT_EQ(seen[1], kEach);
  EXPECT_EQ(seen[2], kEach);
}

TEST_F(PacketFdPair, GatheredPiecesGoAsOnePacket) {
  std::array<std::uint8_t, 3> head = {1, 2, 3};
  std::array<std::uint8_t, 2> tail = {4, 5};
  const std::array<iovec, 3> pieces = {iovec{head.data(), head.size()}, iovec{nullptr, 0},
                                       iovec{tail.data(), tail.size()}};
  spawn(io_.get_executor(),
        [](std::shared_ptr<PacketFd> d, std::array<iovec, 3> p) -> asio::awaitable<void> {
          auto sent = co_await d->poll_send_gathered(p);
          EXPECT_TRUE(sent);
        }(device_, pieces));
  io_.run();
  std::array<std::uint8_t, 8> got{};
  ASSERT_EQ(::recv(peer_.get(), got.data(), got.size(), MSG_DONTWAIT), 5);
  EXPECT_EQ((std::array<std::uint8_t, 5>{got[0], got[1], got[2], got[3], got[4]}),
            (std::array<std::uint8_t, 5>{1, 2, 3, 4, 5}));
  EXPECT_EQ(::recv(peer_.get(), got.data(), got.size(), MSG_DONTWAIT), -1) << "one packet only";
}

}  // namespace
}  // namespace qn::async
