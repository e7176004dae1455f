// XTLS Vision end to end through the test node: an inner TLS 1.3 session whose
// directions both switch to direct copy and carry 64 MiB each; plain HTTP, which
// keeps Vision in padding mode; mux UDP with the Vision flow.

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <cstdio>
#include <regex>
#include <tuple>

#include "base/log_capture.hpp"
#include "proto/vless/mux.hpp"
#include "support/inner_tls_client.hpp"
#include "support/inner_tls_server.hpp"
#include "support/node_fixture.hpp"
#include "tests/fixtures/echo_servers.hpp"
#include "tests/fixtures/process.hpp"

namespace qn::proto {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStreamTarget = "qn_proto::vless::stream";
constexpr const char* kNodeTarget = "qn_test::proxy_node";
// The count below finds these texts as plain substrings of the log. If a log message is reworded,
// the test that expects one switch fails, but the tests that expect none would go on passing
// without checking anything.
constexpr const char* kWriterSwitched = "vision: writer switched to direct copy";
constexpr const char* kReaderSwitched = "vision: reader switched to direct copy";

// Both tasks to their ends, at the same time.
template <class A, class B>
asio::awaitable<std::tuple<A, B>> both(asio::awaitable<A> a, asio::awaitable<B> b) {
  using namespace asio::experimental::awaitable_operators;
  // The operator runs both tasks together and resumes when both have finished. The tasks report
  // failure as a value, so an error in one direction does not cancel the other, and the caller
  // gets both results to check.
  co_return co_await (std::move(a) && std::move(b));
}

// Collects chunks until the reader returns an empty one, which marks the end of the stream. On an
// error the bytes gathered so far are dropped and only the error is returned.
asio::awaitable<Result<Bytes>> read_to_end(VisionReader& reader) {
  Bytes all;
  while (true) {
    auto chunk = co_await reader.read();
    if (!chunk || chunk->empty()) {
      co_return chunk ? Result<Bytes>(std::move(all)) : std::move(chunk);
    }
    all.insert(all.end(), chunk->begin(), chunk->end());
  }
}

// Adds a log capture to the node fixture, because the switch to direct copy does not show in the
// relayed bytes: they are the same with and without it. The tests tell the modes apart by counting
// log lines.
class VisionInterop : public test::NodeTest {
 protected:
  // How many lines of `target` say `text`.
  std::size_t count(std::string_view target, std::string_view text) const {
    // The space in front and the colon behind pin the whole target name, so a longer target that
    // merely ends in the same words is not counted.
    const std::string needle = fmt::format(" {}: {}", target, text);
    std::size_t n = 0;
    for (const auto& line : log_.lines()) {
      n += line.find(needle) != std::string::npos ? 1 : 0;
    }
    return n;
  }

  // No side of either end switched to direct copy.
  void expect_no_switch() const {
    for (const char* target : {kStreamTarget, kNodeTarget}) {
      for (const char* text : {kWriterSwitched, kReaderSwitched}) {
        EXPECT_EQ(count(target, text), 0u) << target << ": " << text;
      }
    }
  }

  // The captured lines, to tell what happened when something failed.
  void TearDown() override {
    // Debug output is only worth printing for a failed test. The capture is a member, so it still
    // exists when this runs.
    if (HasFailure()) {
      for (const auto& line : log_.lines()) {
        std::fprintf(stderr, "%s\n", line.c_str());
      }
    }
  }

  log::Capture log_{log::Level::Debug};
};

// The inner handshake runs through the tunnel first, then both bulk transfers, then the inner
// close. The order matters: the digests and the switch counts are read only after the server has
// reported its end.
TEST_F(VisionInterop, InnerTls13SwitchesToDirectCopyAndCarries64MiBEachWay) {
  // 64 << 20 is 67,108,864 bytes, far more than the handshake, so nearly all of the transfer
  // happens after the switch.
  constexpr std::size_t kBulk = 64 << 20;
  auto server = test::InnerTlsServer::start(kBulk, kBulk);
  ASSERT_TRUE(server.has_value()) << fmt::format("{:#}", server.error());
  test::InnerTlsClient inner;
  const auto hello = inner.client_hello();
  ASSERT_TRUE(hello.has_value()) << fmt::format("{:#}", hello.error());
  const auto config = client(kVisionFlow);
  // The ClientHello travels as the first data of the open, so it is the first thing the padding
  // code sees in this direction.
  auto stream = run(open(config, (*server)->port(), *hello));
  ASSERT_TRUE(stream.has_value()) << fmt::format("{:#}", stream.error());

  const auto handshake = run(inner.finish_handshake(*stream));
  ASSERT_TRUE(handshake.has_value()) << fmt::format("{:#}", handshake.error());
  // Upload and download overlap, so each direction has to switch while the other is carrying data.
  auto [up, down] =
      run(both(inner.upload(stream->writer, kBulk), inner.download(stream->reader, kBulk)));
  ASSERT_TRUE(up.has_value()) << fmt::format("{:#}", up.error());
  ASSERT_TRUE(down.has_value()) << fmt::format("{:#}", down.error());
  const auto closed = run(inner.close(*stream));
  ASSERT_TRUE(closed.has_value()) << fmt::format("{:#}", closed.error());

  const auto report = (*server)->wait(10s);
  ASSERT_TRUE(report.has_value()) << "the inner server did not finish";
  EXPECT_EQ(report->failure, "");
  EXPECT_EQ(report->received, kBulk);
  // The digests are compared crosswise: what the client hashed while sending against what the
  // server received, and below the reverse. A lost, repeated or reordered byte in the tunnel
  // changes one of them.
  EXPECT_EQ(report->received_sha256, *up);
  EXPECT_EQ(report->sent_sha256, *down);
  // Past the switch the node relays the client's bytes raw: a close_notify in an
  // outer record would reach the server behind its inner one.
  EXPECT_EQ(report->after_close_notify, 0u) << "bytes after the inner close_notify";
  // Two ends with a writer and a reader each give four lines, and each must appear exactly once.
  // Zero means that half never switched, two that it switched again.
  for (const char* target : {kStreamTarget, kNodeTarget}) {
    for (const char* text : {kWriterSwitched, kReaderSwitched}) {
      EXPECT_EQ(count(target, text), 1u) << target << ": " << text;
    }
  }
}

TEST_F(VisionInterop, PlainHttpStaysInPaddingMode) {
  qn::test::TempDir dir;
  Bytes body(1 << 20);
  random_.fill(body);
  dir.write("body", std::string(as_text(body)));
  // Port 0 lets the system pick a free port, which the test then reads from the server's output.
  // The -u flag turns off Python's output buffering, so that line arrives at once instead of
  // waiting in a pipe.
  auto spawned = qn::test::Process::spawn({"python3", "-u", "-m", "http.server", "0", "--bind",
                                           "127.0.0.1", "--directory", dir.path().string()});
  ASSERT_TRUE(spawned.has_value()) << fmt::format("{:#}", spawned.error());
  auto& http = *spawned;
  std::uint16_t port = 0;
  const std::regex serving(R"(Serving HTTP on \S+ port (\d+))");
  ASSERT_TRUE(http.read_until(
      [&](std::string_view out) {
        // The match type is spelled out because std::smatch works on std::string iterators, while
        // the output comes as a string_view.
        std::match_results<std::string_view::const_iterator> m;
        if (!std::regex_search(out.begin(), out.end(), m, serving)) {
          return false;
        }
        port = static_cast<std::uint16_t>(std::stoi(m[1].str()));
        return true;
      },
      10s))
      << http.output();

  // With HTTP/1.0 the server closes the connection after the response, and that close is what ends
  // read_to_end.
  const std::string request = "GET /body HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  const auto config = client(kVisionFlow);
  auto stream = run(open(config, port, as_bytes(request)));
  ASSERT_TRUE(stream.has_value()) << fmt::format("{:#}", stream.error());
  const auto response = run(read_to_end(stream->reader));
  ASSERT_TRUE(response.has_value()) << fmt::format("{:#}", response.error());
  const std::string text(as_text(*response));
  EXPECT_TRUE(text.starts_with("HTTP/1.0 200 ")) << text.substr(0, 200);
  const auto head_end = text.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  // Compared inside EXPECT_TRUE so that a mismatch prints the length and not a megabyte of random
  // bytes.
  EXPECT_TRUE(std::string_view(text).substr(head_end + 4) == as_text(body))
      << "body of " << text.size() - head_end - 4 << " bytes differs";
  const auto shut = run(stream->writer.shutdown());
  EXPECT_TRUE(shut.has_value()) << fmt::format("{:#}", shut.error());

  // Shows that the node really ran the flow. Without this, the missing switch lines could also
  // mean that Vision was never used.
  EXPECT_TRUE(log_.contains(kNodeTarget, " with vision"));
  expect_no_switch();
}

// Opened as the mux pool opens it, with no first data; datagrams then go one at a
// time, enough round trips for both ends to leave padding.
TEST_F(VisionInterop, MuxUdpWithTheVisionFlow) {
  qn::test::UdpEchoServer echo;
  const auto config = client(kVisionFlow);
  auto stream =
      run(open(config, Target{TargetAddr::parse(kMuxHost), kMuxPort}, VlessCommand::Mux, {}));
  ASSERT_TRUE(stream.has_value()) << fmt::format("{:#}", stream.error());

  MuxFrame open_frame;
  open_frame.session_id = 1;
  open_frame.status = MuxStatus::New;
  open_frame.network = static_cast<std::uint8_t>(MuxNetwork::Udp);
  open_frame.target = TargetAddr::parse("127.0.0.1");
  open_frame.port = echo.port();
  MuxFrame keep;
  keep.session_id = 1;
  keep.status = MuxStatus::Keep;
  keep.option = kMuxOptionData;
  // Lives outside the loop because a chunk may end inside a frame, and the rest is then completed
  // by a later read.
  MuxDecoder decoder;
  for (std::size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    // Sizes grow from 1 to 1871 bytes (1 + 11 * 170), and each datagram is filled with its round
    // number, so a late echo from an earlier round cannot pass as the current one.
    Bytes datagram(1 + i * 170, static_cast<std::uint8_t>(i));
    // Only the first write carries the New frame that opens session 1. It goes in the same write
    // as the first datagram, and later rounds send a Keep frame alone.
    Bytes out = i == 0 ? *open_frame.encode(std::nullopt) : Bytes{};
    const Bytes frame = *keep.encode(datagram);
    out.insert(out.end(), frame.begin(), frame.end());
    const auto sent = run(stream->writer.write(out));
    ASSERT_TRUE(sent.has_value()) << fmt::format("{:#}", sent.error());
    std::optional<Bytes> echoed;
    while (!echoed) {
      const auto chunk = run(stream->reader.read());
      ASSERT_TRUE(chunk.has_value()) << fmt::format("{:#}", chunk.error());
      ASSERT_FALSE(chunk->empty()) << "the node closed the mux connection";
      for (auto& f : decoder.feed(*chunk)) {
        // Frames without data or for another session are skipped, and the loop reads on until the
        // echo is there.
        if (f.session_id == 1 && f.data) {
          echoed = std::move(f.data);
        }
      }
    }
    EXPECT_EQ(*echoed, datagram);
  }

  EXPECT_TRUE(log_.contains(kNodeTarget, "vless: mux with vision"));
  expect_no_switch();
}

}  // namespace
}  // namespace qn::proto
