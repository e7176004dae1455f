// The mux pool against real nodes: Debian's v2ray (VLESS over plain TCP, reached
// through the test dialer) and our REALITY test node, both relaying to a
// loopback UDP echo.

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>

#include "base/async/timeout.hpp"
#include "base/log_capture.hpp"
#include "base/text.hpp"
#include "engine/mux.hpp"
#include "support/plain_vless.hpp"
#include "support/sockets.hpp"
#include "tests/fixtures/echo_servers.hpp"
#include "tests/fixtures/node_uuid.hpp"
#include "tests/fixtures/proxy_node/node.hpp"
#include "tests/fixtures/run_task.hpp"
#include "tests/fixtures/v2ray.hpp"

namespace qn::engine {
namespace {

using namespace std::chrono_literals;
using qn::test::run_task;

using qn::test::kNodeUuid;
// Long enough that no session closes for idleness while a case runs, short
// enough that the pending watches are over soon after it.
constexpr auto kIdle = 300ms;

// Both nodes run on this machine, so a loopback target reaches the test's own echo server through
// them.
proto::Target loopback(std::uint16_t port) {
  return proto::Target{proto::TargetAddr::parse("127.0.0.1"), port};
}

// One datagram out and its echo back.
asio::awaitable<std::string> echo_once(MuxUdpStream& stream, std::string text) {
  // The send is not awaited, so its error comes back at once. Failures are returned as text
  // instead of being asserted here, so the caller's comparison shows which step went wrong.
  if (auto sent = stream.substream.send(as_bytes(text)); !sent) {
    co_return fmt::format("send: {:#}", sent.error());
  }
  auto reply = co_await async::with_timeout(stream.replies.recv(), 5s);
  // The result is nested: an empty outer value means the 5 seconds ran out, an empty inner one
  // that the sub-stream ended.
  if (!reply) {
    co_return "no reply";
  }
  if (!*reply) {
    co_return "sub-stream ended";
  }
  co_return std::string(as_text(**reply));
}

// Starts a fresh node and echo server for each test. The dialer belongs to the fixture too, so its
// dial count covers whatever pools the test makes.
class MuxV2ray : public ::testing::Test {
 protected:
  void SetUp() override {
    auto node = qn::test::V2rayNode::start_plain(kNodeUuid);
    ASSERT_TRUE(node.has_value()) << fmt::format("{:#}", node.error());
    node_ = std::move(*node);
  }

  // Takes the port as a parameter so that a test can aim the pool at something other than the
  // running node.
  std::shared_ptr<MuxPool> pool_to(std::uint16_t port) {
    Outbound o;
    o.config.server = "127.0.0.1";
    o.config.server_ip = asio::ip::address_v4::loopback();
    o.config.port = port;
    o.config.uuid = *proto::parse_uuid(kNodeUuid);
    o.protect = std::make_shared<test::RecordingProtect>();
    // The shared dialer takes the place of the usual one and counts connections, which the tests
    // use to tell a reused session from a new one.
    o.dialer_for_test = dialer_;
    return std::make_shared<MuxPool>(std::make_shared<const Outbound>(std::move(o)), kIdle);
  }

  asio::io_context io_;
  std::shared_ptr<test::PlainVlessDialer> dialer_ = std::make_shared<test::PlainVlessDialer>();
  std::unique_ptr<qn::test::V2rayNode> node_;
  qn::test::UdpEchoServer echo_;
};

TEST_F(MuxV2ray, TwoFlowsShareOneDialAndCloseAllEndsThem) {
  auto pool = pool_to(node_->port());
  // The lambda is a temporary that lives until this statement ends, and the coroutine reaches its
  // captures through it. Creating the coroutine here but running it in a later statement would
  // leave those captures dangling.
  auto done = run_task(io_, [&]() -> asio::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    // Both start while no session exists: the second waits for the first's dial.
    auto both =
        co_await (pool->open_udp(loopback(echo_.port())) && pool->open_udp(loopback(echo_.port())));
    auto& [first, second] = both;
    EXPECT_TRUE(first && second);
    // The fatal assertions of the test library use a plain return, which a coroutine does not
    // allow. So a failed expectation is followed by an explicit check and co_return.
    if (!first || !second) {
      co_return false;
    }
    // Both flows share one connection, so the id is what tells their datagrams apart.
    EXPECT_NE(first->substream.id(), second->substream.id());
    EXPECT_EQ(co_await echo_once(*first, "one"), "one");
    EXPECT_EQ(co_await echo_once(*second, "two"), "two");
    EXPECT_EQ(dialer_->dials(), 1);

    pool->close_all();
    // Closing must wake a reader with an end of stream; otherwise this wait would never finish.
    EXPECT_EQ(co_await first->replies.recv(), std::nullopt);
    EXPECT_EQ(co_await second->replies.recv(), std::nullopt);
    EXPECT_FALSE(first->substream.send(as_bytes("late")));

    // The next flow dials afresh.
    auto third = co_await pool->open_udp(loopback(echo_.port()));
    EXPECT_TRUE(third);
    if (third) {
      EXPECT_EQ(co_await echo_once(*third, "three"), "three");
    }
    // One dial for the first pair and one after the close.
    EXPECT_EQ(dialer_->dials(), 2);
    pool->close_all();
    co_return true;
  }());
  ASSERT_TRUE(done.has_value()) << "timed out\n" << node_->output();
  EXPECT_TRUE(*done);
}

TEST_F(MuxV2ray, RefusedNodeGivesOneDialAndOneErrorPerFlow) {
  const auto refusing = test::refusing_on("127.0.0.1");
  auto pool = pool_to(refusing.addr.port());
  // Created before the flows are opened, so the errors of both are caught.
  log::Capture capture;
  auto done = run_task(io_, [&]() -> asio::awaitable<bool> {
    // One after the other: the second flow starts when the first dial has already failed, so it
    // cannot have joined that attempt.
    for (int i = 0; i < 2; ++i) {
      auto opened = co_await pool->open_udp(loopback(echo_.port()));
      EXPECT_FALSE(opened);
      if (!opened) {
        EXPECT_NE(fmt::format("{:#}", opened.error()).find("TCP connect to node"),
                  std::string::npos);
      }
    }
    co_return true;
  }());
  ASSERT_TRUE(done.has_value());
  // A failed dial is not remembered; the next flow tries again.
  EXPECT_EQ(dialer_->dials(), 2);
  int errors = 0;
  for (const auto& line : capture.lines()) {
    // Each matching line adds one, so an error logged twice for the same flow would fail the count
    // below.
    errors += line.find("mux connect failed: TCP connect to node") != std::string::npos;
  }
  EXPECT_EQ(errors, 2);
}

// Through REALITY with Vision, as the product dials; the node refuses every
// target beyond loopback without sending anything there.
class MuxTestNode : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto key = qn::test::generate_node_key();
    auto config = qn::test::ProxyNodeConfig::from_texts(qn::test::key_text(key), {""}, {kNodeUuid});
    auto node = qn::test::ProxyNode::start(std::move(*config));
    ASSERT_TRUE(node.has_value()) << fmt::format("{:#}", node.error());
    node_ = std::move(*node);
    Outbound o;
    // Uses the port and public key of the running node, so the node has to be started first.
    o.config = *proto::VlessClientConfig::create(
        "127.0.0.1", node_->port(), kNodeUuid, "xtls-rprx-vision", "www.example.com",
        qn::test::key_text(node_->public_key()), "", "chrome");
    o.config.server_ip = asio::ip::address_v4::loopback();
    o.protect = std::make_shared<test::RecordingProtect>();
    pool_ = std::make_shared<MuxPool>(std::make_shared<const Outbound>(std::move(o)), kIdle);
  }

  asio::io_context io_;
  std::unique_ptr<qn::test::ProxyNode> node_;
  std::shared_ptr<MuxPool> pool_;
  qn::test::UdpEchoServer echo_;
};

TEST_F(MuxTestNode, DatagramsEchoAndARefusedTargetEndsItsSubStreamOnly) {
  auto done = run_task(io_, [&]() -> asio::awaitable<bool> {
    auto echo = co_await pool_->open_udp(loopback(echo_.port()));
    // The streamed message is evaluated only when the expectation fails, so the error is not read
    // from a result that holds a stream.
    EXPECT_TRUE(echo) << fmt::format("{:#}", echo.error());
    if (!echo) {
      co_return false;
    }
    EXPECT_EQ(co_await echo_once(*echo, "through reality"), "through reality");

    {
      const proto::Target outside{proto::TargetAddr::parse("192.0.2.1"), 53};
      auto refused = co_await pool_->open_udp(outside);
      // Opening succeeds although the node will refuse the target: the refusal arrives later, as
      // the end of this sub-stream.
      EXPECT_TRUE(refused);
      if (refused) {
        (void)refused->substream.send(as_bytes("never sent"));
        // The node's End ends the queue, not the session.
        auto end = co_await async::with_timeout(refused->replies.recv(), 5s);
        // The outer value must be present, meaning no timeout, and the inner one empty, meaning
        // the queue ended without a datagram.
        EXPECT_TRUE(end && !*end);
      }
    }  // its own End still goes out, on a live session
    // The first flow still works after the other one was refused and destroyed.
    EXPECT_EQ(co_await echo_once(*echo, "still here"), "still here");
    pool_->close_all();
    co_return true;
  }());
  ASSERT_TRUE(done.has_value()) << "timed out";
  EXPECT_TRUE(*done);
}

}  // namespace
}  // namespace qn::engine
