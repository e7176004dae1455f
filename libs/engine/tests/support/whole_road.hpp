#pragma once

// Two namespaces of a test's own, joined by a veth pair, for the whole road of
// TCP and UDP flows. "app" runs qn-engine-harness with 0.0.0.0/1 and 128.0.0.0/1
// through its TUN, and 198.51.100.2/24 on the veth with the default route via .1;
// "srv" has 198.51.100.1/24 on the veth peer, 203.0.113.10/32 on its loopback, and
// runs the servers and the test node. Traffic to 203.0.113.10 crosses the engine;
// traffic to 198.51.100.1 bypasses the TUN on the same veth. Everything lives in
// the two namespaces and goes with them.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "tests/fixtures/netns.hpp"
#include "tests/fixtures/process.hpp"

namespace qn::engine::test {

inline constexpr const char* kServerAddress = "203.0.113.10";
inline constexpr const char* kBypassAddress = "198.51.100.1";

// The servers of srv on kServerAddress, one behaviour per port.
inline constexpr int kEchoPort = 7000;         // echoes until the end of stream
inline constexpr int kAnswerAtEndPort = 7001;  // "got N" once the client has half-closed
inline constexpr int kSpeaksFirstPort = 7002;  // "hello\n", then echoes
inline constexpr int kClosesFirstPort = 7003;  // "bye", then closes
inline constexpr int kBlastPort = 7004;        // 8 MiB of 'z', then closes
// "early answer" and its FIN, then prints "upload N SHA256" of what it gets
inline constexpr int kAnswersFirstPort = 7005;
// The same after the client's first bytes, which count into the upload; a first
// byte "p" makes it pause 50 ms between the answer and its FIN.
inline constexpr int kAnswersRequestPort = 7006;
inline constexpr int kClosedPort = 7999;   // nothing listens
inline constexpr int kUdpEchoPort = 7000;  // UDP: each datagram back, " from ADDR:PORT" added
inline constexpr int kHttpPort = 8080;     // answers "host <Host header>"
inline constexpr int kHttpsPort = 8443;    // openssl s_server -www
inline constexpr std::size_t kBlastSize = 8 << 20;

class WholeRoad {
 public:
  struct Programs {
    std::string harness;  // qn-engine-harness
    std::string node;     // qn-test-node
  };
  // Both namespaces, the veth, the servers and the node; no engine yet.
  static Result<std::unique_ptr<WholeRoad>> create(Programs programs);
  ~WholeRoad();

  // Starts the harness in app with the node settings and `extra` flags, then
  // routes the split halves through its TUN.
  Result<void> start_engine(const std::vector<std::string>& extra);

  const qn::test::Netns& app() const { return *app_; }
  const qn::test::Netns& srv() const { return *srv_; }
  qn::test::Process& harness() { return *harness_; }
  qn::test::Process& node() { return *node_; }
  qn::test::Process& servers() { return *servers_; }
  // Waits until the harness's output holds `text` `count` times.
  bool harness_says(std::string_view text, std::size_t count = 1);
  // The node flags for a client.
  const std::vector<std::string>& node_flags() const { return node_flags_; }

 private:
  explicit WholeRoad(Programs programs) : programs_(std::move(programs)) {}
  Result<void> start_servers();
  Result<void> start_node();

  const Programs programs_;
  std::optional<qn::test::Netns> app_;
  std::optional<qn::test::Netns> srv_;
  std::optional<qn::test::TempDir> files_;
  std::optional<qn::test::Process> servers_;
  std::optional<qn::test::Process> https_;
  std::optional<qn::test::Process> node_;
  std::optional<qn::test::Process> harness_;
  std::vector<std::string> node_flags_;
};

// Occurrences of `text` in `out`.
std::size_t count_of(std::string_view out, std::string_view text);

}  // namespace qn::engine::test
