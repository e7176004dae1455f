// qn-dial end to end: standard input through our node (or direct) to an echo
// peer and back to standard output, and a clear failure when the dial fails.

#include <gtest/gtest.h>

#include "tests/fixtures/echo_servers.hpp"
#include "tests/fixtures/process.hpp"
#include "tests/fixtures/proxy_node/node.hpp"

namespace qn::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUuid = "0a1b2c3d-0000-4000-8000-00000000beef";

// One mebibyte cycling a to z: byte 25 is 'z' and byte 26 is 'a' again.
std::string payload() {
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  return data;
}

// Runs qn-dial with `args`, feeding `input`: its exit status and output.
std::pair<int, std::string> dial(std::vector<std::string> args, const std::string& input) {
  args.insert(args.begin(), QN_DIAL_PROGRAM);
  auto p = Process::spawn(std::move(args));
  EXPECT_TRUE(p.has_value());
  EXPECT_TRUE(p->write_input(as_bytes(input)));
  const auto status = p->wait(30s);
  EXPECT_TRUE(status.has_value()) << "qn-dial did not finish";
  // A run that times out reports -1, which matches none of the statuses the tests expect.
  return {status.value_or(-1), p->output()};
}

TEST(QnDial, EchoThroughNodeAndDirect) {
  const auto key = generate_node_key();
  auto config = ProxyNodeConfig::from_texts(key_text(key), {"01"}, {kUuid});
  auto node = ProxyNode::start(std::move(*config));
  ASSERT_TRUE(node.has_value()) << fmt::format("{:#}", node.error());
  TcpEchoServer echo;
  const std::string data = payload();
  // Both flows use one node and one echo server, so the second pass also needs the node to accept
  // a new client after the first has left.
  for (const char* flow : {"", "xtls-rprx-vision"}) {
    SCOPED_TRACE(flow);
    auto [status, out] =
        dial({"--server", "127.0.0.1", "--port", std::to_string((*node)->port()), "--uuid", kUuid,
              "--sni", "www.example.com", "--public-key", key_text((*node)->public_key()),
              "--short-id", "01", "--flow", flow, "127.0.0.1", std::to_string(echo.port())},
             data);
    // On success the output is the megabyte itself, so a failure message is cut to 200 bytes.
    EXPECT_EQ(status, 0) << out.substr(0, 200);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both megabyte strings on a
    // mismatch.
    EXPECT_TRUE(out == data) << "echoed " << out.size() << " of " << data.size() << " bytes";
  }
  auto [status, out] = dial({"--direct", "127.0.0.1", std::to_string(echo.port())}, data);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(out == data);
}

TEST(QnDial, FailedDialExitsWithItsError) {
  const auto key = generate_node_key();
  // A port with no listener makes the kernel refuse the connection at once; errno 111 is Linux's
  // ECONNREFUSED.
  auto [status, out] = dial({"--server", "127.0.0.1", "--port", std::to_string(free_tcp_port()),
                             "--uuid", kUuid, "--public-key", key_text(key), "127.0.0.1", "80"},
                            "");
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(out.starts_with("qn-dial: TCP connect to node 127.0.0.1:")) << out;
  EXPECT_NE(out.find("Connection refused (os error 111)"), std::string::npos) << out;
  // The port is missing here, so this is a usage error with status 2, distinct from the 1 of a
  // failed dial.
  auto [usage_status, usage] = dial({"--direct", "127.0.0.1"}, "");
  EXPECT_EQ(usage_status, 2);
  EXPECT_NE(usage.find("usage: qn-dial"), std::string::npos);
}

}  // namespace
}  // namespace qn::test
