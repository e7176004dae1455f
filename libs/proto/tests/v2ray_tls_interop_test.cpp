// The proxy connection against Debian's v2ray as a VLESS node over TLS (Vision
// off): a TCP stream to a loopback echo, and mux carrying UDP. v2ray does no
// REALITY, so the certificate check is set aside. Its TLS stack sends its
// session tickets together with its Finished, before our Finished: they are
// the bytes the record stream starts with.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <map>

#include "base/clock.hpp"
#include "proto/tls/record.hpp"
#include "proto/vless/client.hpp"
#include "proto/vless/mux.hpp"
#include "support/certificate_files.hpp"
#include "support/tls_client.hpp"
#include "tests/fixtures/echo_servers.hpp"
#include "tests/fixtures/node_uuid.hpp"
#include "tests/fixtures/proxy_node/certificates.hpp"
#include "tests/fixtures/proxy_node/node.hpp"
#include "tests/fixtures/run_task.hpp"
#include "tests/fixtures/v2ray.hpp"

namespace qn::proto {
namespace {

using qn::test::run_task;

using qn::test::kNodeUuid;

// Runs a real node process for each test and drives the client against it over loopback, so that
// what comes back has passed through the node to an echo server and home again. The fixture starts
// the node with a fresh certificate and derives the client settings from its port. Two tests then
// open a whole proxy stream through `open`, while the last does the TLS handshake alone and writes
// its request by hand. All coroutines run on the one `io_`, driven by `run_task` from the test
// body.
class V2rayTlsInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto certs = qn::test::proxy_node::NodeCertificates::create();
    ASSERT_TRUE(certs.has_value()) << fmt::format("{:#}", certs.error());
    auto files =
        test::write_certificate_files(dir_.path(), "node", certs->ordinary(), certs->signing_key());
    ASSERT_TRUE(files.has_value()) << fmt::format("{:#}", files.error());
    auto node = qn::test::V2rayNode::start_tls(kNodeUuid, files->certificate, files->key);
    ASSERT_TRUE(node.has_value()) << fmt::format("{:#}", node.error());
    node_ = std::move(*node);
    // The node has to be running first, because its port goes into the settings.
    config_ =
        *VlessClientConfig::create("127.0.0.1", node_->port(), kNodeUuid, "", "www.example.com",
                                   qn::test::key_text(qn::test::generate_node_key()), "", "chrome");
    // `open` passes both objects on: the changed flag exists only in `reality_`, and `config_`
    // stays as `create` made it.
    reality_ = RealityConfig::from_client_config(config_);
    reality_.verify_certificate = false;
  }

  // The outer optional is empty when the task did not finish in time, and the inner Result holds
  // the connection's own error, so callers test both before using the stream.
  std::optional<Result<ProxyStream>> open(const Target& target, VlessCommand command,
                                          ByteSpan first) {
    return run_task(io_,
                    open_proxy_stream_for_test(test::connect_loopback(io_, node_->port()), config_,
                                               reality_, target, command, first, random_, clock_));
  }

  // Collects whole chunks until at least `n` bytes are in. The last chunk is not cut, so surplus
  // bytes stay in the result and fail the caller's comparison.
  asio::awaitable<Result<Bytes>> read_exactly(VisionReader& reader, std::size_t n) {
    Bytes all;
    while (all.size() < n) {
      auto chunk = co_await reader.read();
      if (!chunk) {
        co_return std::move(chunk.error());
      }
      // An empty chunk means the end of the stream; without this exit the loop would go on waiting
      // for bytes that cannot come.
      if (chunk->empty()) {
        co_return io_other(fmt::format("end of stream after {} of {} bytes", all.size(), n));
      }
      all.insert(all.end(), chunk->begin(), chunk->end());
    }
    co_return all;
  }

  // Members are destroyed in reverse order, so the directory with the certificate files outlives
  // the node that was given them.
  qn::test::TempDir dir_;
  std::unique_ptr<qn::test::V2rayNode> node_;
  VlessClientConfig config_;
  RealityConfig reality_;
  asio::io_context io_;
  OsRandom random_;
  SystemClock clock_;
};

TEST_F(V2rayTlsInterop, TcpToLoopbackEcho) {
  qn::test::TcpEchoServer echo;
  const std::string hello = "first data";
  auto stream =
      open(Target{TargetAddr::parse("127.0.0.1"), echo.port()}, VlessCommand::Tcp, as_bytes(hello));
  ASSERT_TRUE(stream && *stream) << qn::test::failure_text(stream) << node_->output();
  ProxyStream& s = **stream;
  auto back = run_task(io_, read_exactly(s.reader, hello.size()));
  ASSERT_TRUE(back && *back) << qn::test::failure_text(back) << node_->output();
  EXPECT_EQ(as_text(**back), hello);

  // More than one record each way.
  Bytes bulk(100000);
  for (std::size_t i = 0; i < bulk.size(); ++i) {
    // The pattern repeats only every 256 bytes (i = 20 gives 260, stored as 4), so most lost or
    // shifted bytes show up. At 16,384 bytes of data per record at most, 100,000 bytes need at
    // least seven records.
    bulk[i] = static_cast<std::uint8_t>(i * 13);
  }
  auto sent = run_task(io_, s.writer.write(bulk));
  ASSERT_TRUE(sent && *sent) << qn::test::failure_text(sent) << node_->output();
  auto bulk_back = run_task(io_, read_exactly(s.reader, bulk.size()));
  ASSERT_TRUE(bulk_back && *bulk_back) << qn::test::failure_text(bulk_back) << node_->output();
  EXPECT_EQ(**bulk_back, bulk);
}

TEST_F(V2rayTlsInterop, MuxCarriesUdp) {
  qn::test::UdpEchoServer echo;
  MuxFrame open_frame;
  open_frame.session_id = 1;
  open_frame.status = MuxStatus::New;
  open_frame.option = kMuxOptionData;
  open_frame.network = static_cast<std::uint8_t>(MuxNetwork::Udp);
  open_frame.target = TargetAddr::parse("127.0.0.1");
  open_frame.port = echo.port();
  const Bytes datagram1(1200, 0x11);
  const Bytes datagram2 = {'p', 'i', 'n', 'g'};
  auto first = open_frame.encode(datagram1);
  ASSERT_TRUE(first.has_value());
  auto stream =
      open(Target{TargetAddr::parse(std::string(kMuxHost)), kMuxPort}, VlessCommand::Mux, *first);
  ASSERT_TRUE(stream && *stream) << qn::test::failure_text(stream) << node_->output();
  ProxyStream& s = **stream;

  // The session was opened by the first frame, which named the target and already carried a
  // datagram. This one refers to it by id alone.
  MuxFrame keep;
  keep.session_id = 1;
  keep.status = MuxStatus::Keep;
  keep.option = kMuxOptionData;
  auto second = keep.encode(datagram2);
  ASSERT_TRUE(second.has_value());
  auto sent = run_task(io_, s.writer.write(*second));
  ASSERT_TRUE(sent && *sent) << qn::test::failure_text(sent) << node_->output();

  MuxDecoder decoder;
  std::vector<Bytes> replies;
  // Chunks need not line up with frames, so one decoder takes them all and the loop counts
  // replies, not reads.
  while (replies.size() < 2) {
    auto chunk = run_task(io_, s.reader.read());
    ASSERT_TRUE(chunk && *chunk) << qn::test::failure_text(chunk) << node_->output();
    ASSERT_FALSE((*chunk)->empty()) << "node closed the mux connection";
    for (auto& frame : decoder.feed(**chunk)) {
      // Frames without data are passed over, since they are no echoed datagram.
      if (frame.session_id == 1 && frame.data) {
        replies.push_back(*frame.data);
      }
    }
  }
  EXPECT_EQ(replies[0], datagram1);
  EXPECT_EQ(replies[1], datagram2);
}

// The tickets came in the same read as the server Finished, so the record
// stream starts with them; it drops them and delivers the echo behind them.
TEST_F(V2rayTlsInterop, TicketsWithTheServerFinishedAreDropped) {
  qn::test::TcpEchoServer echo;
  auto session = run_task(
      io_, test::tls_handshake(test::connect_loopback(io_, node_->port()), reality_, random_));
  ASSERT_TRUE(session && *session) << qn::test::failure_text(session) << node_->output();
  test::TlsSession& s = **session;
  const Bytes& leftover = s.established.leftover;
  // This must stop the test before the first byte is indexed below.
  ASSERT_GE(leftover.size(), kRecordHeaderLen) << "no bytes after the server Finished";
  // TLS 1.3 gives every encrypted record this outer type, tickets included, so the check shows a
  // sealed record but not what is inside.
  EXPECT_EQ(leftover[0], kContentApplicationData);

  auto request = vless_request_header(config_.uuid, VlessCommand::Tcp,
                                      TargetAddr::parse("127.0.0.1"), echo.port(), std::nullopt);
  ASSERT_TRUE(request.has_value());
  const std::string hello = "behind the tickets";
  request->insert(request->end(), hello.begin(), hello.end());
  auto sent = run_task(io_, s.writer.write_records(*request));
  ASSERT_TRUE(sent && *sent) << qn::test::failure_text(sent) << node_->output();
  // `read_data` fails on any outcome but data, so the reader has to drop the tickets by itself. It
  // must still open them: each takes a sequence number, and the echo behind them would not decrypt
  // if they were not counted.
  auto back = run_task(io_, test::read_data(s.reader, hello.size()));
  ASSERT_TRUE(back && *back) << qn::test::failure_text(back) << node_->output();
  EXPECT_EQ(as_text(**back), hello);
}

}  // namespace
}  // namespace qn::proto
