// The whole road of a TCP flow: kernel applications in one namespace connect
// through the engine's TUN, and the engine relays to servers in another, directly
// over the veth or through the test node.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <sstream>

#include "support/whole_road_test.hpp"

namespace qn::engine::test {
namespace {

using namespace std::chrono_literals;

// One client connection, by mode; prints what the test checks.
constexpr const char* kClient = R"(
import hashlib, os, socket, sys, threading
mode, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])

if mode == "uploads-after-answer":
    # Rounds of: a first byte, the whole answer to its end, then an upload.
    rounds, size = int(sys.argv[4]), int(sys.argv[5])
    for i in range(rounds):
        c = socket.create_connection((host, port), timeout=20)
        first = b"p" if i % 2 else b"n"
        c.sendall(first)
        answer = b""
        while True:
            d = c.recv(65536)
            if not d:
                break
            answer += d
        data = os.urandom(size)
        try:
            c.sendall(data)
            c.shutdown(socket.SHUT_WR)
            print("upload %d %s" % (len(first) + size, hashlib.sha256(first + data).hexdigest()))
        except OSError as e:
            print("round %d after %r: %s" % (i, answer, e))
        c.close()
    sys.exit(0)

s = socket.create_connection((host, port), timeout=60)

def read_all():
    out = b""
    while True:
        d = s.recv(1 << 20)
        if not d:
            return out
        out += d

if mode == "half-close":
    s.sendall(b"x")
    s.shutdown(socket.SHUT_WR)
    print(read_all().decode())
elif mode == "listen":
    print(read_all().decode())
elif mode == "banner":
    print(s.recv(100).decode())
elif mode == "idle":
    s.sendall(b"a")
    print(s.recv(10).decode(), "then", repr(s.recv(10)))
elif mode == "echo":
    data = os.urandom(int(sys.argv[4]))
    def send():
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
    t = threading.Thread(target=send)
    t.start()
    h, got = hashlib.sha256(), 0
    while True:
        d = s.recv(1 << 20)
        if not d:
            break
        h.update(d)
        got += len(d)
    t.join()
    print("intact" if h.digest() == hashlib.sha256(data).digest() else "broken after %d" % got)
elif mode == "upload-after-eof":
    print(read_all().decode())
    data = os.urandom(int(sys.argv[4]))
    s.sendall(data[:-1000])
    # The last bytes travel with the FIN, in one segment.
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
    s.sendall(data[-1000:])
    s.shutdown(socket.SHUT_WR)
    print("upload %d %s" % (len(data), hashlib.sha256(data).hexdigest()))
elif mode in ("expect-reset", "late-read"):
    s.sendall(b"x")
    if mode == "expect-reset":
        s.shutdown(socket.SHUT_WR)
    print("connected", flush=True)
    sys.stdin.readline()
    got = 0
    try:
        while True:
            d = s.recv(1 << 20)
            if not d:
                break
            if d.strip(b"z"):
                print("foreign bytes")
            got += len(d)
        print("eof after", got)
    except ConnectionResetError:
        print("reset")
)";

// Runs client programs inside app, so their connections follow that namespace's routes into the
// TUN. The one-shot helpers wait for the program to finish; interactive_client leaves it running
// so a test can act between connecting and reading.
class Road : public WholeRoadTest {
 protected:
  // The client's output, run in app against the server address.
  std::string client(const std::string& mode, int port, std::vector<std::string> more = {}) {
    // The order matches sys.argv in the script: mode, host, port, then sizes or rounds.
    std::vector<std::string> args = {mode, kServerAddress, std::to_string(port)};
    args.insert(args.end(), more.begin(), more.end());
    const auto r = road_->app().python(kClient, args);
    // A failed client is recorded here with its output, and the text is still returned for the
    // caller's own comparison.
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }

  qn::test::ProcessResult curl(const std::string& scheme, int port, const std::string& host) {
    const std::string resolve = fmt::format("{}:{}:{}", host, port, kServerAddress);
    return road_->app().run({"curl", "-sk", "--max-time", "20", "--resolve", resolve,
                             fmt::format("{}://{}:{}/", scheme, host, port)});
  }

  // A client that waits for "go" on its input; returns once it is connected.
  qn::test::Process interactive_client(const std::string& mode, int port) {
    // Spawned rather than run, since the test has to write to its stdin later.
    std::vector<std::string> argv = road_->app().exec_prefix();
    argv.insert(argv.end(),
                {qn::test::kPython, "-c", kClient, mode, kServerAddress, std::to_string(port)});
    auto p = qn::test::Process::spawn(std::move(argv));
    EXPECT_TRUE(p);
    // "connected" means that the client's own handshake is complete and its first byte handed
    // over, not that the server was reached: the client for the closed port gets this far too.
    EXPECT_TRUE(p->read_until(
        [](std::string_view out) { return out.find("connected\n") != std::string_view::npos; },
        20s))
        << p->output();
    return std::move(*p);
  }

  // Asks the harness for its counters until they read `want`.
  bool counters_reach(std::string_view want) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    // Each round signals again, because counters printed earlier do not change. It then gives the
    // new output 200 ms to show the wanted text before asking once more.
    while (std::chrono::steady_clock::now() < until) {
      ::kill(road_->harness().pid(), SIGUSR1);
      if (road_->harness().read_until(
              [&](std::string_view out) { return out.find(want) != std::string_view::npos; },
              200ms)) {
        return true;
      }
    }
    return false;
  }
};

// Sends flows to the server address past the node.
const std::vector<std::string> kAllDirect = {"--direct-cidr", "203.0.113.10/32"};

TEST_F(Road, NamesDecideTheRoute) {
  start({"--direct-suffix", "example.com", "--adblock", "ads.example"});
  // The mixed case is deliberate: the server must see the Host header as sent, while the route log
  // below shows the name in lower case and still matches the suffix. curl adds :8080 because it is
  // not the default port.
  const auto direct = curl("http", kHttpPort, "Example.com");
  EXPECT_EQ(direct.out, "host Example.com:8080");
  const auto proxied = curl("http", kHttpPort, "other.test");
  EXPECT_EQ(proxied.out, "host other.test:8080");
  // With HTTPS the name comes from the TLS handshake, not from a readable Host header.
  const auto https = curl("https", kHttpsPort, "www.example.com");
  EXPECT_NE(https.out.find("s_server"), std::string::npos) << https.out;
  const auto blocked = curl("http", kHttpPort, "ads.example");
  EXPECT_NE(blocked.status, 0);
  // Only the last flow's line is waited for. The earlier flows were decided before it, so their
  // lines are looked up in the log directly.
  EXPECT_TRUE(road_->harness_says("sniff=Some(\"ads.example\") -> Reject")) << log();
  EXPECT_NE(log().find("tcp 203.0.113.10:8080 sniff=Some(\"example.com\") -> Direct"),
            std::string::npos)
      << log();
  EXPECT_NE(log().find("tcp 203.0.113.10:8080 sniff=Some(\"other.test\") -> Proxy"),
            std::string::npos);
  EXPECT_NE(log().find("tcp 203.0.113.10:8443 sniff=Some(\"www.example.com\") -> Direct"),
            std::string::npos);
  EXPECT_NE(road_->node().output().find("vless: tcp to 203.0.113.10:8080"), std::string::npos)
      << "only other.test went through the node";
}

TEST_F(Road, DirectStreamsEndAsEachSideEnds) {
  start(kAllDirect);
  // The server sends one newline and the client's print adds the second. This client sends
  // nothing, so there is no name to sniff.
  EXPECT_EQ(client("banner", kSpeaksFirstPort), "hello\n\n")
      << "nothing sent: decided without a host once sniffing gave up";
  EXPECT_TRUE(road_->harness_says("tcp 203.0.113.10:7002 sniff=None -> Direct")) << log();
  // The half-close client sends the single byte "x", hence "got 1". The server answers only after
  // it sees the end of the stream, so a lost FIN would leave both sides waiting.
  EXPECT_EQ(client("half-close", kAnswerAtEndPort), "got 1\n")
      << "the half-close reached the server, which then answered";
  EXPECT_EQ(client("listen", kClosesFirstPort), "bye\n") << "FIN after the bytes";
  // 100 << 20 is 104857600 bytes. The client sends from a second thread while it reads, so both
  // directions are loaded at once, and compares hashes at the end.
  EXPECT_EQ(client("echo", kEchoPort, {std::to_string(100 << 20)}), "intact\n");
  // Without a node line, none of these flows can have gone through the proxy.
  EXPECT_EQ(road_->node().output().find("vless: tcp"), std::string::npos);
}

TEST_F(Road, FailedDialResetsTheApplication) {
  start(kAllDirect);
  // Nothing listens on this port, yet the client connects: the engine accepts the application
  // first and learns of the refusal from its own dial. A reset is then the way left to report the
  // failure.
  auto app = interactive_client("expect-reset", kClosedPort);
  EXPECT_TRUE(road_->harness_says(
      "tcp 203.0.113.10:7999 (Direct) connect failed: direct connect 203.0.113.10:7999: "))
      << log();
  EXPECT_NE(log().find("Connection refused (os error 111)"), std::string::npos) << log();
  // The client reads only after "go", by which time the failed dial is already in the log.
  ASSERT_TRUE(app.write_input(as_bytes("go\n")));
  EXPECT_EQ(app.wait(20s), 0);
  EXPECT_NE(app.output().find("reset"), std::string::npos) << app.output();
}

TEST_F(Road, ApplicationThatStopsReadingHoldsTheFlowAndResumes) {
  start(kAllDirect);
  // late-read keeps its sending side open, so the flow stalls only because the application does
  // not read.
  auto app = interactive_client("late-read", kBlastPort);
  // The server has more to send than the budget and the windows hold.
  ASSERT_TRUE(road_->harness_says("tcp 203.0.113.10:7004 sniff=None -> Direct")) << log();
  ASSERT_TRUE(app.write_input(as_bytes("go\n")));
  EXPECT_EQ(app.wait(60s), 0);
  // 8 << 20 is 8388608 bytes. Comparing the whole output also rules out a "foreign bytes" line,
  // which the client prints when a chunk holds anything but "z".
  EXPECT_EQ(app.output(), fmt::format("connected\neof after {}\n", kBlastSize));
}

TEST_F(Road, FinishedFlowWithAnAppThatNeverReadsIsReset) {
  // The application half-closes without reading: the relay goes idle once the
  // budget is spent, and the finished flow's queue never drains.
  start({"--direct-cidr", "203.0.113.10/32", "--after-end-ms", "200", "--reap-ms", "500"});
  auto app = interactive_client("expect-reset", kBlastPort);
  // tcp_accepted=1 beside tcp_flows=0 tells a flow that was removed from one that never began.
  // Only after that is the client told to read, so it meets the reset and not a live flow.
  ASSERT_TRUE(counters_reach("tcp_flows=0 udp_flows=0 tcp_accepted=1")) << log();
  ASSERT_TRUE(app.write_input(as_bytes("go\n")));
  EXPECT_EQ(app.wait(20s), 0);
  EXPECT_NE(app.output().find("reset"), std::string::npos) << app.output();
}

TEST_F(Road, QuietFlowEndsAfterTheIdlePeriod) {
  start({"--direct-cidr", "203.0.113.10/32", "--idle-ms", "300"});
  // The client sends one byte, reads its echo, then blocks in a second read. The empty result
  // shows that the idle end reaches the application as an orderly close, not as a reset.
  EXPECT_EQ(client("idle", kEchoPort), "a then b''\n");
  // The up count is expected to be 0 although the echo proves that the client's byte was
  // delivered.
  EXPECT_TRUE(road_->harness_says("tcp 203.0.113.10:7000 done: up 0 down 1")) << log();
}

TEST_F(Road, ProxiedThroughTheNode) {
  // No direct rule is given, so flows take the proxy by default.
  start({});
  EXPECT_EQ(curl("http", kHttpPort, "example.com").out, "host example.com:8080");
  const auto https = curl("https", kHttpsPort, "example.com");
  EXPECT_NE(https.out.find("s_server"), std::string::npos) << https.out;
  // Both directions must log the switch, since the writer and the reader change over separately.
  // The HTTPS request comes first, so its flow is over before these waits.
  EXPECT_TRUE(road_->harness_says("vision: writer switched to direct copy")) << log();
  EXPECT_TRUE(road_->harness_says("vision: reader switched to direct copy")) << log();
  EXPECT_EQ(client("half-close", kAnswerAtEndPort), "got 1\n");
  EXPECT_EQ(client("echo", kEchoPort, {std::to_string(100 << 20)}), "intact\n");
  // One line for each flow: two curl requests, the half-close and the echo make 4. A retried or
  // duplicated dial would raise the count.
  EXPECT_EQ(count_of(road_->node().output(), "vless: tcp to 203.0.113.10:"), 4u)
      << road_->node().output();
}

// One way to the servers: the name becomes the test's suffix and the flags go to the harness.
struct RoadCase {
  const char* name;
  std::vector<std::string> flags;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }

class Roads : public Road, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(Roads, UploadAfterTheServerEndedReachesItWhole) {
  start(GetParam().flags);
  // The client reads the answer to its end before it uploads 4 << 20 = 4194304 bytes, so the
  // upload runs wholly after the server's FIN. The server reads slowly from a small buffer, which
  // keeps data queued when the client's own FIN arrives.
  const std::string out = client("upload-after-eof", kAnswersFirstPort, {std::to_string(4 << 20)});
  ASSERT_TRUE(out.starts_with("early answer\n")) << out;
  // What remains is the client's report line with its newline, to be compared with the server's.
  const std::string sent = out.substr(out.find("upload "));
  ASSERT_TRUE(road_->servers().read_until(
      [](std::string_view o) { return o.find('\n', o.find("upload ")) != o.npos; }, 20s));
  const std::string servers = road_->servers().output();
  const auto at = servers.find("upload ");
  // The + 1 keeps the newline, because `sent` ends with one as well.
  EXPECT_EQ(servers.substr(at, servers.find('\n', at) + 1 - at), sent) << log();
}

struct NodeRoadCase {
  const char* name;
  std::vector<std::string> flags;
  // Whether the node is expected to log these flows as using vision.
  bool vision;
};

void PrintTo(const NodeRoadCase& c, std::ostream* os) { *os << c.name; }

class NodeRoads : public Road, public ::testing::WithParamInterface<NodeRoadCase> {};

// The node ends its direction as TLS 1.3 nodes do, close_notify and then its FIN:
// the upload after the server's answer still arrives whole, whether the alert
// comes in one read with the answer or alone after it.
TEST_P(NodeRoads, UploadAfterTheNodesCloseNotifyArrivesWhole) {
  // The rounds alternate: the 10 odd ones begin with "p", which makes the server pause before its
  // FIN, and the 10 even ones do not. That covers an end that comes alone and one that comes close
  // behind the answer.
  constexpr int kRounds = 20;
  start(GetParam().flags);
  const std::string sent =
      client("uploads-after-answer", kAnswersRequestPort, {std::to_string(kRounds), "1048576"});
  ASSERT_TRUE(road_->servers().read_until(
      [&](std::string_view o) { return count_of(o, "upload ") == kRounds; }, 20s))
      << road_->servers().output();
  std::vector<std::string> got;
  std::istringstream lines(road_->servers().output());
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("upload ")) {
      got.push_back(line);
    }
  }
  std::vector<std::string> want;
  std::istringstream sent_lines(sent);
  for (std::string line; std::getline(sent_lines, line);) {
    // Every line the client printed is kept, not only the reports: a round that failed prints its
    // error instead, which then matches nothing and shows up in the comparison.
    want.push_back(line);
  }
  // The server handles each connection in its own thread, so reports may come out of order.
  // Sorting both sides drops the order but still catches a missing, doubled or altered upload.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want) << log();
  // Proves that each case really used its own mode; otherwise both could pass over the same path.
  EXPECT_EQ(count_of(road_->node().output(), "7006 with vision"), GetParam().vision ? kRounds : 0);
}

// The empty --flow follows the vision value among the node flags and is meant to replace it.
INSTANTIATE_TEST_SUITE_P(Proxy, NodeRoads,
                         ::testing::Values(NodeRoadCase{"Vision", {}, true},
                                           NodeRoadCase{"NoVision", {"--flow", ""}, false}),
                         [](const ::testing::TestParamInfo<NodeRoadCase>& info) {
                           // Gives readable test names that end in Vision or NoVision; GoogleTest
                           // would otherwise number the cases.
                           return std::string(info.param.name);
                         });

// The same test runs over both routes. The empty flag list selects the proxy, as there is then no
// direct rule.
INSTANTIATE_TEST_SUITE_P(Ends, Roads,
                         ::testing::Values(RoadCase{"Direct", kAllDirect}, RoadCase{"Proxy", {}}),
                         [](const ::testing::TestParamInfo<RoadCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qn::engine::test
