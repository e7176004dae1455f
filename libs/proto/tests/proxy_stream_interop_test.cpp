// The proxied stream against the test node: REALITY handshake, VLESS request,
// data both ways, with and without Vision.

#include <gtest/gtest.h>

#include "support/node_fixture.hpp"
#include "tests/fixtures/echo_servers.hpp"

namespace qn::proto {
namespace {

using ProxyStreamInterop = test::NodeTest;

// Collects chunks until at least n bytes are there. The last chunk is added whole, so the result
// can be longer than n, and a comparison with the expected bytes then exposes surplus data. With n
// of 0 it returns without reading.
asio::awaitable<Result<Bytes>> read_exactly(VisionReader& reader, std::size_t n) {
  Bytes all;
  while (all.size() < n) {
    auto chunk = co_await reader.read();
    if (!chunk) co_return std::move(chunk.error());
    // An empty chunk means end of stream; without this check the loop would keep reading and never
    // reach n.
    if (chunk->empty()) co_return io_other("end of stream too early");
    all.insert(all.end(), chunk->begin(), chunk->end());
  }
  co_return all;
}

TEST_F(ProxyStreamInterop, EchoWithAndWithoutVision) {
  qn::test::TcpEchoServer echo;
  for (const char* flow : {"", "xtls-rprx-vision"}) {
    SCOPED_TRACE(flow);
    const std::string hello = "first data";
    // The first data travels with the opening of the stream, ahead of any write call.
    auto stream = run(open(client(flow), echo.port(), as_bytes(hello)));
    ASSERT_TRUE(stream.has_value()) << fmt::format("{:#}", stream.error());
    auto back = run(read_exactly(stream->reader, hello.size()));
    ASSERT_TRUE(back.has_value()) << fmt::format("{:#}", back.error());
    EXPECT_EQ(as_text(*back), hello);
    Bytes bulk(300000);
    // Because 13 is odd, the pattern runs through all 256 byte values before repeating, so lost or
    // shifted bytes show up.
    for (std::size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<std::uint8_t>(i * 13);
    ASSERT_TRUE(run(stream->writer.write(bulk)));
    auto bulk_back = run(read_exactly(stream->reader, bulk.size()));
    ASSERT_TRUE(bulk_back.has_value()) << fmt::format("{:#}", bulk_back.error());
    EXPECT_EQ(*bulk_back, bulk);
    ASSERT_TRUE(run(stream->writer.shutdown()));
    // After shutdown the end must come back through the echo server as an empty chunk, not as an
    // error.
    auto end = run(stream->reader.read());
    ASSERT_TRUE(end.has_value()) << fmt::format("{:#}", end.error());
    EXPECT_TRUE(end->empty());
  }
}

TEST_F(ProxyStreamInterop, WrongNodeKeyFailsCertificateCheck) {
  auto c = client("");
  c.public_key = qn::test::generate_node_key();  // not this node's
  auto stream = run(open(c, 9, {}));
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(fmt::format("{:#}", stream.error()),
            "reality handshake: reality certificate verification failed (wrong public key, or "
            "not a Reality server)");
}

}  // namespace
}  // namespace qn::proto
