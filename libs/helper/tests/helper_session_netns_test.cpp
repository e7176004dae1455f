// A helper's command session, the whole road: `quorvanet --helper` connects to the
// test's Unix socket from inside a client namespace (two links into a gateway
// namespace whose loopback carries an HTTP server at 10.77.0.1:80 and the test
// node at 10.77.0.2:443) and a mount namespace of the test's own (a tmpfs over
// /run, the test's resolver file over /etc/resolv.conf). The test is the client:
// literal lines in, events out; the oracles are the events, curl and the host's
// routes and resolver file.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <regex>

#include "helper/tests/support/session_rig.hpp"
#include "tests/fixtures/file_text.hpp"
#include "tests/fixtures/netns.hpp"
#include "tests/fixtures/node_road.hpp"
#include "tests/fixtures/process.hpp"

namespace {

using namespace std::chrono_literals;
using qn::test::ClientEnd;
using qn::test::file_text;
using qn::test::Netns;
using qn::test::Process;

const std::string kStopped = R"({"evt":"state","state":"stopped","detail":null})";
const std::string kStopResult = R"({"evt":"result","cmd":"stop","ok":true,"error":null})";

// "/" answers with the address the connection came from; "/file" with 1 MiB of
// fixed bytes, whose SHA-256 it prints when ready; "/slow" as "/", 2 s late.
constexpr const char* kHttpServer = R"(
import hashlib, http.server, random, sys, threading, time
data = random.Random(7).randbytes(1 << 20)
class Peer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/slow":
            time.sleep(2)
        body = data if self.path == "/file" else ("peer %s" % self.client_address[0]).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("10.77.0.1", 80), Peer)
threading.Thread(target=server.serve_forever, daemon=True).start()
print("ready", hashlib.sha256(data).hexdigest(), flush=True)
sys.stdin.read()
)";

class HelperSessionNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = Netns::skip_reason()) {
      GTEST_SKIP() << *reason;
    }
    qn::test::NodeRoadOptions options;
    options.http_server = kHttpServer;
    road_.emplace(QN_TEST_NODE_PROGRAM, std::move(options));
    ASSERT_TRUE(road_->ready());
    file_hash_ = road_->http_ready_line().substr(6, 64);
    listen();
  }

  const Netns& client_ns() const { return road_->net().client; }

  void listen() {
    socket_path_ = road_->dir().path() / "helper.sock";
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path_.c_str());
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener_, 1), 0);
  }

  void TearDown() override {
    if (listener_ >= 0) {
      ::close(listener_);
    }
  }

  // The helper in both namespaces, and its connection once it said hello.
  std::optional<ClientEnd> run_helper() {
    const auto token = road_->dir().write("token", "tok-road\n");
    EXPECT_EQ(::chmod(token.c_str(), 0600), 0);
    auto started =
        road_->host().start({QUORVANET_PROGRAM, "--helper", "--ipc",
                             "unix:" + socket_path_.string(), "--token-file", token.string()});
    if (!started) {
      return std::nullopt;
    }
    helper_.emplace(std::move(*started));
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 20'000) != 1) {
      ADD_FAILURE() << "the helper did not connect: " << helper_->output();
      return std::nullopt;
    }
    ClientEnd client(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
    const auto hello = client.line(10s);
    if (!hello || !hello->starts_with(R"({"evt":"hello","token":"tok-road",)")) {
      ADD_FAILURE() << "no hello: " << hello.value_or("(none)") << helper_->output();
      return std::nullopt;
    }
    return client;
  }

  std::string start_line(std::string_view probe_path = "/") const {
    return fmt::format(R"({{"cmd":"start",{},"dns":["10.77.0.53"],)"
                       R"("probe":{{"host":"10.77.0.1","port":80,"path":"{}"}}}})"
                       "\n",
                       road_->node_fields(), probe_path);
  }

  // The next event that is not "stats".
  static std::optional<std::string> event(ClientEnd& client) {
    for (;;) {
      auto line = client.line(30s);
      if (!line || !line->starts_with(R"({"evt":"stats")")) {
        return line;
      }
    }
  }

  std::string curl(const std::string& path) {
    return client_ns()
        .run({"sh", "-c", fmt::format("curl -s --max-time 20 http://10.77.0.1{}", path)})
        .out;
  }

  std::vector<std::string> snapshot() {
    return {client_ns().run({"ip", "-j", "route", "show", "table", "all"}).out,
            client_ns().run({"ip", "-j", "link", "show"}).out,
            file_text(road_->host().resolv_conf())};
  }

  std::optional<qn::test::NodeRoad> road_;
  std::optional<Process> helper_;
  std::filesystem::path socket_path_;
  int listener_ = -1;
  std::string file_hash_;
};

TEST_F(HelperSessionNetns, StartTrafficReroutingStopAndAnEndWithTheTunnelUp) {
  const auto before = snapshot();
  auto client = run_helper();
  ASSERT_TRUE(client);

  ASSERT_TRUE(client->send(start_line()));
  EXPECT_EQ(event(*client), R"({"evt":"state","state":"probing","detail":null})");
  EXPECT_EQ(event(*client), R"({"evt":"state","state":"connected","detail":"10.77.0.2"})")
      << helper_->output();

  // A first sample before any traffic, so the next ones have rates.
  const std::regex stats_line(
      R"re(\{"evt":"stats","rx_bytes":(\d+),"tx_bytes":\d+,"rx_bps":(\d+),"tx_bps":\d+\})re");
  ASSERT_TRUE(client->line(5s)) << "no stats while connected";

  // Through the TUN and the node.
  const std::string hashed =
      client_ns().run({"sh", "-c", "curl -s --max-time 20 http://10.77.0.1/file | sha256sum"}).out;
  EXPECT_EQ(hashed.substr(0, 64), file_hash_);
  EXPECT_TRUE(curl("/").starts_with("peer 10.77.0.")) << "not through the node";
  ASSERT_TRUE(client->send("{\"cmd\":\"heartbeat\"}\n"));

  // The sample that first counts the file has grown at a real rate.
  std::optional<std::uint64_t> rate;
  for (int i = 0; i < 40 && !rate; ++i) {
    auto line = client->line(5s);
    ASSERT_TRUE(line);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*line, m, stats_line)) << *line;
    if (std::stoull(m[1]) > (1u << 20)) {
      rate = std::stoull(m[2]);
    }
  }
  ASSERT_TRUE(rate);
  EXPECT_GT(*rate, 0u);

  ASSERT_TRUE(client->send(
      "{\"cmd\":\"update_routing\",\"routing\":{\"direct_cidrs\":[\"10.77.0.1/32\"]}}\n"));
  EXPECT_EQ(event(*client), R"({"evt":"result","cmd":"update_routing","ok":true,"error":null})");
  EXPECT_EQ(curl("/"), "peer 198.51.100.2") << "the direct rule did not take";

  ASSERT_TRUE(client->send("{\"cmd\":\"stop\"}\n"));
  EXPECT_EQ(event(*client), kStopped);
  EXPECT_EQ(event(*client), kStopResult);
  EXPECT_EQ(snapshot(), before);

  // Up again, then the client goes: the end takes the tunnel down.
  ASSERT_TRUE(client->send(start_line()));
  EXPECT_EQ(event(*client), R"({"evt":"state","state":"probing","detail":null})");
  EXPECT_EQ(event(*client), R"({"evt":"state","state":"connected","detail":"10.77.0.2"})");
  client->close_write();
  EXPECT_EQ(helper_->wait(30s), 0) << helper_->output();
  EXPECT_EQ(helper_->output().find(" failed: "), std::string::npos) << helper_->output();
  EXPECT_EQ(snapshot(), before);
}

TEST_F(HelperSessionNetns, AStartStoppedWhileProbingStaysSilentAndTheNextWaitsForIt) {
  const auto before = snapshot();
  auto client = run_helper();
  ASSERT_TRUE(client);
  // The slow start still probes, then builds and stops its tunnel, while the next
  // start comes: without one start at a time, that one would find the host's
  // state lock taken.
  ASSERT_TRUE(client->send(start_line("/slow") + "{\"cmd\":\"stop\"}\n" + start_line()));
  const std::string probing = R"({"evt":"state","state":"probing","detail":null})";
  EXPECT_EQ(event(*client), probing);
  EXPECT_EQ(event(*client), kStopped);
  EXPECT_EQ(event(*client), kStopResult);
  EXPECT_EQ(event(*client), probing);
  EXPECT_EQ(event(*client), R"({"evt":"state","state":"connected","detail":"10.77.0.2"})")
      << helper_->output();
  ASSERT_TRUE(client->send("{\"cmd\":\"stop\"}\n{\"cmd\":\"shutdown\"}\n"));
  EXPECT_EQ(event(*client), kStopped);
  EXPECT_EQ(event(*client), kStopResult);
  EXPECT_EQ(event(*client), std::nullopt);
  EXPECT_EQ(helper_->wait(30s), 0) << helper_->output();
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
