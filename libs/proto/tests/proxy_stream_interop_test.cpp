// The proxied stream against the test node: REALITY handshake, VLESS request,
// data both ways, with and without Vision.

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/log_capture.hpp"
#include "proto/vless/client.hpp"
#include "tests/fixtures/echo_servers.hpp"
#include "tests/fixtures/proxy_node/node.hpp"

namespace qn::proto {
namespace {

constexpr const char* kUuid = "5783a3e7-e373-51cd-8642-c83782b807c5";

class ProxyStreamInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto key = test::generate_node_key();
    auto config = test::ProxyNodeConfig::from_texts(test::key_text(key), {"abcd"}, {kUuid});
    ASSERT_TRUE(config.has_value());
    auto node = test::ProxyNode::start(std::move(*config));
    ASSERT_TRUE(node.has_value()) << fmt::format("{:#}", node.error());
    node_ = std::move(*node);
  }

  VlessClientConfig client(std::string_view flow) {
    return *VlessClientConfig::create("127.0.0.1", node_->port(), kUuid, flow, "www.example.com",
                                      test::key_text(node_->public_key()), "abcd", "chrome");
  }

  // Runs one task to its end; results need not be default-constructible.
  template <class T>
  T run(asio::awaitable<T> task) {
    std::optional<T> out;
    asio::co_spawn(
        io_, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
    io_.run();
    io_.restart();
    return std::move(*out);
  }

  asio::awaitable<Result<ProxyStream>> open(const VlessClientConfig& c, std::uint16_t target_port,
                                            ByteSpan first) {
    asio::ip::tcp::socket socket(io_);
    socket.connect({asio::ip::address_v4::loopback(), node_->port()});
    co_return co_await open_proxy_stream(std::move(socket), c,
                                         Target{TargetAddr::parse("127.0.0.1"), target_port},
                                         VlessCommand::Tcp, first, random_, clock_);
  }

  asio::io_context io_;
  OsRandom random_;
  SystemClock clock_;
  std::unique_ptr<test::ProxyNode> node_;
};

asio::awaitable<Result<Bytes>> read_exactly(VisionReader& reader, std::size_t n) {
  Bytes all;
  while (all.size() < n) {
    auto chunk = co_await reader.read();
    if (!chunk) co_return std::move(chunk.error());
    if (chunk->empty()) co_return io_other("end of stream too early");
    all.insert(all.end(), chunk->begin(), chunk->end());
  }
  co_return all;
}

TEST_F(ProxyStreamInterop, EchoWithAndWithoutVision) {
  test::TcpEchoServer echo;
  for (const char* flow : {"", "xtls-rprx-vision"}) {
    SCOPED_TRACE(flow);
    const std::string hello = "first data";
    auto stream = run(open(client(flow), echo.port(), as_bytes(hello)));
    ASSERT_TRUE(stream.has_value()) << fmt::format("{:#}", stream.error());
    auto back = run(read_exactly(stream->reader, hello.size()));
    ASSERT_TRUE(back.has_value()) << fmt::format("{:#}", back.error());
    EXPECT_EQ(as_text(*back), hello);
    Bytes bulk(300000);
    for (std::size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<std::uint8_t>(i * 13);
    ASSERT_TRUE(run(stream->writer.write(bulk)));
    auto bulk_back = run(read_exactly(stream->reader, bulk.size()));
    ASSERT_TRUE(bulk_back.has_value()) << fmt::format("{:#}", bulk_back.error());
    EXPECT_EQ(*bulk_back, bulk);
    ASSERT_TRUE(run(stream->writer.shutdown()));
    auto end = run(stream->reader.read());
    ASSERT_TRUE(end.has_value()) << fmt::format("{:#}", end.error());
    EXPECT_TRUE(end->empty());
  }
}

TEST_F(ProxyStreamInterop, WrongNodeKeyFailsCertificateCheck) {
  auto c = client("");
  c.public_key = test::generate_node_key();  // not this node's
  auto stream = run(open(c, 9, {}));
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(fmt::format("{:#}", stream.error()),
            "reality handshake: reality certificate verification failed (wrong public key, or "
            "not a Reality server)");
}

}  // namespace
}  // namespace qn::proto
