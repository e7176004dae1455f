// Dialling by route action: direct to a loopback peer, through our test node,
// and the failures each path reports.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "engine/dial.hpp"
#include "support/sockets.hpp"
#include "tests/fixtures/echo_servers.hpp"
#include "tests/fixtures/node_uuid.hpp"
#include "tests/fixtures/proxy_node/node.hpp"
#include "tests/fixtures/run_task.hpp"
#include "tests/fixtures/scripted_peers.hpp"

namespace qn::engine {
namespace {

using namespace std::chrono_literals;
using qn::test::failure_text;
using qn::test::run_task;

using qn::test::kNodeUuid;

// Gives each test its own node and a way to build an Outbound that dials it. The helpers drive one
// coroutine at a time on the shared io_, so a stream opened by one run_task call can be used by
// the next.
class DialInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto key = qn::test::generate_node_key();
    auto config = qn::test::ProxyNodeConfig::from_texts(qn::test::key_text(key), {""}, {kNodeUuid});
    auto node = qn::test::ProxyNode::start(std::move(*config));
    // A fatal failure in SetUp makes gtest skip the test body, so the tests may use node_ without
    // checking it.
    ASSERT_TRUE(node.has_value()) << fmt::format("{:#}", node.error());
    node_ = std::move(*node);
  }

  // Takes the public key from the running node, so it must be called after SetUp. The server and
  // port are free, which lets a test aim the same credentials at a refusing or silent peer.
  Outbound outbound(std::string server, std::uint16_t port, std::string_view flow = "") {
    Outbound o;
    o.config =
        *proto::VlessClientConfig::create(server, port, kNodeUuid, flow, "www.example.com",
                                          qn::test::key_text(node_->public_key()), "", "firefox");
    o.protect = std::make_shared<test::RecordingProtect>();
    return o;
  }

  static proto::Target loopback(std::uint16_t port) {
    return {proto::TargetAddr::parse("127.0.0.1"), port};
  }

  // Sends `text` and reads it back through an open stream.
  void expect_echo(OutboundStream& s, std::string_view text, std::string_view already = "") {
    // With an empty text nothing is written, and the helper only waits for what was sent while
    // connecting, passed as `already`.
    if (!text.empty()) {
      auto sent = run_task(io_, s.writer->write_all(as_bytes(text)));
      ASSERT_TRUE(sent && *sent) << failure_text(sent);
    }
    std::string got;
    const std::string want = std::string(already) + std::string(text);
    // A stream keeps no message boundaries, so the echo may come in several chunks or joined.
    // Reading goes on until the expected length is there: "first" and " and more" make 14 bytes.
    while (got.size() < want.size()) {
      auto chunk = run_task(io_, s.reader->read());
      // Three layers: run_task's own result, the read's result, and the chunk, which is empty at
      // the end of the stream.
      ASSERT_TRUE(chunk && *chunk && **chunk) << "stream ended early";
      got.append(as_text(***chunk));
    }
    EXPECT_EQ(got, want);
  }

  asio::io_context io_;
  std::unique_ptr<qn::test::ProxyNode> node_;
};

TEST_F(DialInterop, ProxyByNameAndByKnownAddress) {
  qn::test::TcpEchoServer echo;
  // The first pass has to resolve "localhost". The second uses a name under the reserved .invalid
  // domain, so it can connect only through server_ip.
  for (const bool known_ip : {false, true}) {
    SCOPED_TRACE(known_ip ? "server_ip" : "resolved name");
    auto o = outbound(known_ip ? "node.invalid" : "localhost", node_->port());
    if (known_ip) {
      o.config.server_ip = asio::ip::address_v4::loopback();  // the name is never resolved
    }
    // "first" goes along with the dial and has to come back ahead of what expect_echo writes
    // later.
    auto s = run_task(
        io_, connect_outbound(o, RouteAction::Proxy, loopback(echo.port()), as_bytes("first")));
    ASSERT_TRUE(s && *s) << failure_text(s);
    expect_echo(**s, " and more", "first");
  }
}

TEST_F(DialInterop, ProxyWithVision) {
  qn::test::TcpEchoServer echo;
  auto o = outbound("127.0.0.1", node_->port(), "xtls-rprx-vision-udp443");
  // No first data here, so the whole exchange goes through the stream's own writer and reader.
  auto s = run_task(io_, connect_outbound(o, RouteAction::Proxy, loopback(echo.port()), {}));
  ASSERT_TRUE(s && *s) << failure_text(s);
  expect_echo(**s, "padded both ways");
  auto shut = run_task(io_, (*s)->writer->shutdown());
  ASSERT_TRUE(shut && *shut);
  // The echo has been read in full by now, so the next read must report an orderly end: a
  // successful result without a chunk, not an error.
  auto end = run_task(io_, (*s)->reader->read());
  ASSERT_TRUE(end && *end);
  EXPECT_FALSE(end->value().has_value());
}

TEST_F(DialInterop, DirectWritesFirstData) {
  qn::test::TcpEchoServer echo;
  auto o = outbound("127.0.0.1", node_->port());
  auto s = run_task(
      io_, connect_outbound(o, RouteAction::Direct, loopback(echo.port()), as_bytes("hello")));
  ASSERT_TRUE(s && *s) << failure_text(s);
  // Writes nothing itself: "hello" can come back only if connect_outbound sent it.
  expect_echo(**s, "", "hello");
}

TEST_F(DialInterop, Failures) {
  const auto refusing = test::refusing_on("127.0.0.1");
  // Serves twice: as the node's port in the proxy case and as the target's port in the direct
  // case.
  const std::uint16_t refused_port = refusing.addr.port();
  // Answers nothing and keeps the connection open: a handshake that never ends.
  qn::test::ScriptedServer silent({}, qn::test::ScriptedServer::Then::HoldOpen);
  struct Case {
    const char* name;
    Outbound outbound;
    RouteAction action;
    std::string want;
  };
  auto slow = outbound("127.0.0.1", silent.port());
  // Keeps the silent case short, since that peer never answers and only the timeout ends the dial.
  slow.handshake_timeout = 300ms;
  // The wanted texts differ in whom they name: a refused connection to the node names the node,
  // while a handshake timeout names the target. Error 111 is Linux's ECONNREFUSED.
  const Case cases[] = {
      {"reject", outbound("127.0.0.1", node_->port()), RouteAction::Reject,
       "rejected by routing: 127.0.0.1:9"},
      {"node refuses", outbound("127.0.0.1", refused_port), RouteAction::Proxy,
       fmt::format("TCP connect to node 127.0.0.1:{}: Connection refused (os error 111)",
                   refused_port)},
      {"node never answers", slow, RouteAction::Proxy, "handshake timeout for 127.0.0.1:9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing has to listen on port 9: these cases end at the routing decision or at the node, so
    // the number only shows up in messages.
    auto s = run_task(io_, connect_outbound(c.outbound, c.action, loopback(9), {}));
    // The outer result must be there and the inner one must hold the error; otherwise a failure of
    // run_task itself could pass for a failed dial.
    ASSERT_TRUE(s.has_value());
    ASSERT_FALSE(s->has_value());
    EXPECT_EQ(fmt::format("{:#}", s->error()), c.want);
  }
  // Kept out of the table because its target is the refusing port. The Outbound's server port is
  // 1, so the message also shows that a direct dial goes to the target and not to the node.
  auto direct = run_task(io_, connect_outbound(outbound("127.0.0.1", 1), RouteAction::Direct,
                                               loopback(refused_port), {}));
  ASSERT_TRUE(direct && !*direct);
  EXPECT_EQ(
      fmt::format("{:#}", direct->error()),
      fmt::format("direct connect 127.0.0.1:{}: Connection refused (os error 111)", refused_port));
}

}  // namespace
}  // namespace qn::engine
