// The node probe through Debian's v2ray (plain VLESS, via the test dialer) and
// through our REALITY test node, to loopback HTTP peers; and the ways it fails.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <regex>

#include "base/log_capture.hpp"
#include "base/text.hpp"
#include "engine/probe.hpp"
#include "support/plain_vless.hpp"
#include "support/sockets.hpp"
#include "tests/fixtures/node_uuid.hpp"
#include "tests/fixtures/process.hpp"
#include "tests/fixtures/proxy_node/node.hpp"
#include "tests/fixtures/run_task.hpp"
#include "tests/fixtures/scripted_peers.hpp"
#include "tests/fixtures/v2ray.hpp"

namespace qn::engine {
namespace {

using namespace std::chrono_literals;
using qn::test::run_task;

using qn::test::kNodeUuid;
// Log target under which the tests look for the probe's messages. The probe answers only true or
// false, so these messages tell one kind of failure from another.
constexpr const char* kProbe = "qn_engine::probe";

// python3 -m http.server on loopback: every path here but "/" is a 404.
class HttpServer {
 public:
  // Starts the server on port 0, so the kernel picks a free port, and waits up to 10 s for the
  // start-up line that names it. The -u switch turns off Python's output buffering; without it the
  // line could sit in the pipe's buffer and the wait would run out.
  HttpServer() {
    auto spawned = qn::test::Process::spawn({"python3", "-u", "-m", "http.server", "0", "--bind",
                                             "127.0.0.1", "--directory", dir_.path().string()});
    if (!spawned) {
      // Fatal assertions cannot be used in a constructor, so the failure is recorded and port_
      // stays 0.
      ADD_FAILURE() << fmt::format("{:#}", spawned.error());
      return;
    }
    process_.emplace(std::move(*spawned));
    const std::regex serving(R"(Serving HTTP on \S+ port (\d+))");
    EXPECT_TRUE(process_->read_until(
        [&](std::string_view out) {
          std::match_results<std::string_view::const_iterator> m;
          if (!std::regex_search(out.begin(), out.end(), m, serving)) {
            return false;
          }
          port_ = static_cast<std::uint16_t>(std::stoi(m[1].str()));
          return true;
        },
        10s));
  }
  std::uint16_t port() const { return port_; }

 private:
  // Declared before process_ and so destroyed after it: the directory outlives the Process object
  // that serves it.
  qn::test::TempDir dir_;
  std::optional<qn::test::Process> process_;
  std::uint16_t port_ = 0;
};

// Builds an outbound to a node on loopback that speaks plain VLESS. The test dialer takes the
// place of the REALITY connection, which such a node would not understand.
Outbound plain_outbound(std::uint16_t node_port) {
  Outbound o;
  o.config.server = "127.0.0.1";
  o.config.server_ip = asio::ip::address_v4::loopback();
  o.config.port = node_port;
  o.config.uuid = *proto::parse_uuid(kNodeUuid);
  o.protect = std::make_shared<test::RecordingProtect>();
  o.dialer_for_test = std::make_shared<test::PlainVlessDialer>();
  return o;
}

// Runs one probe on a fresh io_context. The probe should end within its own timeout; an empty
// answer means that run_task gave up first, which is recorded as a failure and reported as false
// so that the calling test can go on.
bool probe(const Outbound& outbound, std::string host, std::uint16_t port,
           std::chrono::milliseconds timeout = 8s) {
  asio::io_context io;
  auto answer = run_task(io, probe_node(outbound, std::move(host), port, "/missing", timeout));
  EXPECT_TRUE(answer.has_value()) << "the probe outlived its own bound";
  return answer.value_or(false);
}

TEST(ProbeInterop, ThroughV2rayA404IsOkAndAShortReplyIsNot) {
  auto node = qn::test::V2rayNode::start_plain(kNodeUuid);
  ASSERT_TRUE(node.has_value()) << fmt::format("{:#}", node.error());
  const auto outbound = plain_outbound((*node)->port());
  HttpServer http;
  // Sends three bytes and closes, so the reply ends inside the word HTTP and no status line can be
  // read.
  qn::test::ScriptedServer short_reply(Bytes{'H', 'T', 'T'}, qn::test::ScriptedServer::Then::Close);

  // Opened before the probes so that it sees their messages. One capture serves both calls, since
  // each is expected to log a different text.
  log::Capture capture;
  // A 404 still proves that the request went through the node and an HTTP answer came back, which
  // is what the probe asks.
  EXPECT_TRUE(probe(outbound, "127.0.0.1", http.port())) << (*node)->output();
  EXPECT_TRUE(capture.contains(kProbe, "probe OK"));
  EXPECT_FALSE(probe(outbound, "127.0.0.1", short_reply.port()));
  EXPECT_TRUE(capture.contains(kProbe, "probe invalid response"));
}

TEST(ProbeInterop, ThroughTheRealityNodeWithVision) {
  const auto key = qn::test::generate_node_key();
  auto config = qn::test::ProxyNodeConfig::from_texts(qn::test::key_text(key), {""}, {kNodeUuid});
  auto node = qn::test::ProxyNode::start(std::move(*config));
  ASSERT_TRUE(node.has_value()) << fmt::format("{:#}", node.error());
  Outbound o;
  // The client is given the public key of the running node, so both ends hold halves of the same
  // pair. A separately generated key would not match.
  o.config = *proto::VlessClientConfig::create(
      "127.0.0.1", (*node)->port(), kNodeUuid, "xtls-rprx-vision", "www.example.com",
      qn::test::key_text((*node)->public_key()), "", "chrome");
  o.config.server_ip = asio::ip::address_v4::loopback();
  o.protect = std::make_shared<test::RecordingProtect>();
  HttpServer http;
  EXPECT_TRUE(probe(o, "127.0.0.1", http.port()));
}

TEST(ProbeInterop, NodeThatNeverAnswersTimesOut) {
  // The kernel completes the TCP handshake for a listening socket even if nobody calls accept. The
  // connect therefore succeeds, and the probe is left waiting for an answer to its handshake until
  // the 300 ms bound ends it.
  const auto silent = test::listen_on("127.0.0.1");
  Outbound o;
  o.config = *proto::VlessClientConfig::create(
      "127.0.0.1", silent.addr.port(), kNodeUuid, "", "www.example.com",
      qn::test::key_text(qn::test::generate_node_key()), "", "chrome");
  o.config.server_ip = asio::ip::address_v4::loopback();
  o.protect = std::make_shared<test::RecordingProtect>();
  log::Capture capture;
  EXPECT_FALSE(probe(o, "127.0.0.1", 80, 300ms));
  // The false answer alone would also fit a refused connect; the message shows that the time limit
  // ended the probe.
  EXPECT_TRUE(capture.contains(kProbe, "probe timed out"));
}

// Records what the probe dials and refuses it.
class RecordingDialer final : public NodeDialerForTest {
 public:
  asio::awaitable<Result<OutboundStream>> dial(const Outbound&, const proto::Target& target,
                                               proto::VlessCommand command,
                                               ByteSpan first_data) const override {
    target_ = target;
    command_ = command;
    // first_data is a view of bytes owned by the caller, so they are copied to be readable after
    // the dial.
    first_data_.assign(first_data.begin(), first_data.end());
    co_return io_other("refused by the test");
  }
  // Empty until a dial happens, which lets the test tell "never dialled" from a wrong target. The
  // fields are mutable because dial is const.
  mutable std::optional<proto::Target> target_;
  mutable proto::VlessCommand command_{};
  mutable Bytes first_data_;
};

TEST(Probe, SendsTheRequestExactlyAndDialsALiteralAsAnAddress) {
  // The request is compared byte for byte, including the blank line that ends the headers.
  EXPECT_EQ(as_text(probe_request("probe.example", "/")),
            "GET / HTTP/1.1\r\nHost: probe.example\r\nConnection: close\r\n"
            "User-Agent: qn-probe\r\n\r\n");

  Outbound o;
  // The test keeps its own pointer of the concrete type to read the recorded fields after the
  // probe.
  auto dialer = std::make_shared<RecordingDialer>();
  o.dialer_for_test = dialer;
  log::Capture capture;
  asio::io_context io;
  auto answer = run_task(io, probe_node(o, "::1", 8080, "/ping", 8s));
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(*answer);
  ASSERT_TRUE(dialer->target_);
  // "::1" must travel as an address and not as a domain name. The probe's request also has to go
  // out with the dial itself, as its first data.
  EXPECT_FALSE(dialer->target_->addr.is_domain());
  EXPECT_EQ(dialer->target_->to_string(), "[::1]:8080");
  EXPECT_EQ(dialer->command_, proto::VlessCommand::Tcp);
  EXPECT_EQ(as_text(dialer->first_data_), as_text(probe_request("::1", "/ping")));
  EXPECT_TRUE(capture.contains(kProbe, "probe connect failed: refused by the test"));
}

// Stands in for the system resolver, which would send the query off the machine.
class FailingResolver final : public async::Resolver {
 public:
  asio::awaitable<Result<async::Endpoints>> resolve(std::string host,
                                                    std::uint16_t) const override {
    // The message repeats the name asked for, so the test can see that the node's name was looked
    // up and not the probe's target.
    co_return Error::io(IoKind::NotFound, fmt::format("no addresses for {}", host));
  }
};

// server_ip is left unset here, unlike in the loopback tests, so the node's name has to go through
// the resolver.
TEST(Probe, NodeNameThatDoesNotResolveFailsWithTheResolverError) {
  Outbound o;
  o.config = *proto::VlessClientConfig::create(
      "node.example", 443, kNodeUuid, "", "www.example.com",
      qn::test::key_text(qn::test::generate_node_key()), "", "chrome");
  o.protect = std::make_shared<test::RecordingProtect>();
  o.resolver = std::make_shared<FailingResolver>();
  log::Capture capture;
  asio::io_context io;
  auto answer = run_task(io, probe_node(o, "probe.example", 80, "/", 8s));
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(*answer);
  // The logged chain runs from the outer step to its cause: the connect to the node first, then
  // the resolver's own text.
  EXPECT_TRUE(capture.contains(
      kProbe,
      "probe connect failed: TCP connect to node node.example:443: no addresses for "
      "node.example"));
}

}  // namespace
}  // namespace qn::engine
