// The VLESS request header and mux frames against Debian's v2ray as the node,
// over plain TCP (no TLS), relaying to loopback echo peers.

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "proto/vless/client_config.hpp"
#include "proto/vless/header.hpp"
#include "proto/vless/mux.hpp"
#include "tests/fixtures/blocking_socket.hpp"
#include "tests/fixtures/echo_servers.hpp"
#include "tests/fixtures/node_uuid.hpp"
#include "tests/fixtures/v2ray.hpp"

namespace qn::proto {
namespace {

using qn::test::kNodeUuid;

// Each test gets its own node process, started with the same UUID that the headers carry. A fatal
// failure in SetUp keeps the test body from running.
class VlessInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto node = qn::test::V2rayNode::start_plain(kNodeUuid);
    ASSERT_TRUE(node.has_value()) << fmt::format("{:#}", node.error());
    node_ = std::move(*node);
    uuid_ = *parse_uuid(kNodeUuid);
  }

  // Returns a value, so it can't use the ASSERT macros, which need a void function.
  qn::test::BlockingSocket connect_node() {
    auto s = qn::test::BlockingSocket::connect_loopback(node_->port());
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
  }

  // The node's response header: version 0 and addons we skip.
  void expect_response_header(qn::test::BlockingSocket& s) {
    // Reads exactly the two fixed bytes, so nothing of the relayed data is taken along with them.
    // The node's output is added to the failure text because a node that rejects a header may just
    // close the connection.
    auto head = s.recv_exact(2);
    ASSERT_TRUE(head.has_value()) << fmt::format("{:#}", head.error()) << node_->output();
    EXPECT_EQ((*head)[0], 0x00);
    // The second byte is the addons length. Those bytes must be consumed here, or the next read
    // would take them for the start of the echo.
    if ((*head)[1] > 0) {
      ASSERT_TRUE(s.recv_exact((*head)[1]).has_value());
    }
  }

  std::unique_ptr<qn::test::V2rayNode> node_;
  // Binary form of kNodeUuid, as the request header needs it.
  std::array<std::uint8_t, 16> uuid_{};
};

TEST_F(VlessInterop, TcpStreamThroughNode) {
  qn::test::TcpEchoServer echo;
  auto s = connect_node();
  auto header = vless_request_header(uuid_, VlessCommand::Tcp, TargetAddr::parse("127.0.0.1"),
                                     echo.port(), std::nullopt);
  ASSERT_TRUE(header.has_value());
  // The header goes with the first data in one write, as the proxy connection sends it.
  Bytes first = *header;
  const std::string hello = "hello through the node";
  // The echo must hold only this text: the node strips the header before it relays, so header
  // bytes showing up here would mean a wrong header length.
  first.insert(first.end(), hello.begin(), hello.end());
  ASSERT_TRUE(s.send_all(first));
  expect_response_header(s);
  auto echoed = s.recv_exact(hello.size());
  ASSERT_TRUE(echoed.has_value()) << fmt::format("{:#}", echoed.error());
  EXPECT_EQ(as_text(*echoed), hello);

  // A larger second write comes back intact.
  Bytes bulk(200000);
  // Since 7 is odd, i * 7 modulo 256 runs through all 256 byte values before it repeats: 0, 7, 14,
  // ..., and 259 becomes 3 at i = 37. Bytes lost or shifted by anything but a multiple of 256
  // therefore break the comparison.
  for (std::size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(s.send_all(bulk));
  auto back = s.recv_exact(bulk.size());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, bulk);
}

// The name goes to the node unresolved as a domain address, so the echo comes back only if the
// node looks up localhost itself.
TEST_F(VlessInterop, DomainTargetResolvedByNode) {
  qn::test::TcpEchoServer echo;
  auto s = connect_node();
  auto header = vless_request_header(uuid_, VlessCommand::Tcp, TargetAddr::parse("localhost"),
                                     echo.port(), std::nullopt);
  Bytes first = *header;
  first.push_back('x');
  ASSERT_TRUE(s.send_all(first));
  expect_response_header(s);
  auto echoed = s.recv_exact(1);
  ASSERT_TRUE(echoed.has_value()) << fmt::format("{:#}", echoed.error());
  EXPECT_EQ((*echoed)[0], 'x');
}

TEST_F(VlessInterop, MuxCarriesTwoUdpSessions) {
  qn::test::UdpEchoServer echo;
  auto s = connect_node();
  // The Mux header ends at the command, so this host and port never reach the wire; the real
  // targets travel in the New frames below.
  auto header = vless_request_header(uuid_, VlessCommand::Mux, TargetAddr::parse(kMuxHost),
                                     kMuxPort, std::nullopt);
  ASSERT_TRUE(header.has_value());
  Bytes out = *header;
  const auto target = TargetAddr::parse("127.0.0.1");
  // Datagrams up to the node's per-frame limit.
  const Bytes datagram1(2048, 0x11);
  const Bytes datagram2{'p', 'i', 'n', 'g', '2'};
  // Each session is opened by a New frame that names the target and has no payload, followed by a
  // Keep frame with the data option set and one datagram. Both sessions go to the same echo port,
  // so only the session id tells the replies apart.
  for (std::uint16_t id : {1, 2}) {
    MuxFrame open;
    open.session_id = id;
    open.status = MuxStatus::New;
    open.network = static_cast<std::uint8_t>(MuxNetwork::Udp);
    open.target = target;
    open.port = echo.port();
    auto bytes = open.encode(std::nullopt);
    out.insert(out.end(), bytes->begin(), bytes->end());
    MuxFrame data;
    data.session_id = id;
    data.status = MuxStatus::Keep;
    data.option = kMuxOptionData;
    auto payload = data.encode(id == 1 ? datagram1 : datagram2);
    out.insert(out.end(), payload->begin(), payload->end());
  }
  ASSERT_TRUE(s.send_all(out));
  expect_response_header(s);

  // TCP chunks need not end at frame borders, so one decoder serves all reads of this connection,
  // including those after the End frame.
  MuxDecoder decoder;
  std::map<std::uint16_t, Bytes> replies;
  // Counts distinct session ids, so repeated frames from one session do not end the wait for the
  // other.
  while (replies.size() < 2) {
    auto chunk = s.recv_some();
    ASSERT_TRUE(chunk.has_value()) << fmt::format("{:#}", chunk.error()) << node_->output();
    ASSERT_FALSE(chunk->empty()) << "node closed the mux connection";
    for (auto& frame : decoder.feed(*chunk)) {
      // Frames without a payload are passed over; counting them would end the loop before a
      // datagram came back.
      if (frame.data) {
        replies[frame.session_id] = *frame.data;
      }
    }
  }
  EXPECT_EQ(replies[1], datagram1);
  EXPECT_EQ(replies[2], datagram2);

  // Closing one session leaves the other usable.
  MuxFrame end;
  end.session_id = 1;
  end.status = MuxStatus::End;
  MuxFrame again;
  again.session_id = 2;
  again.status = MuxStatus::Keep;
  again.option = kMuxOptionData;
  // The End frame for session 1 comes first in the same write, so the node has already read it
  // when session 2's datagram arrives.
  Bytes more = *end.encode(std::nullopt);
  auto again_bytes = again.encode(datagram2);
  more.insert(more.end(), again_bytes->begin(), again_bytes->end());
  ASSERT_TRUE(s.send_all(more));
  bool echoed = false;
  while (!echoed) {
    auto chunk = s.recv_some();
    ASSERT_TRUE(chunk.has_value() && !chunk->empty());
    for (auto& frame : decoder.feed(*chunk)) {
      // The session id is checked too, so a late frame of session 1 can't pass as the answer. Once
      // set, the flag survives the remaining frames of the chunk.
      echoed = echoed || (frame.session_id == 2 && frame.data == datagram2);
    }
  }
}

}  // namespace
}  // namespace qn::proto
