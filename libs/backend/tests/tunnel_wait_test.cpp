/*
 * Checks how waiting for the tunnel turns controller events into a result: connected with an
 * optional detail, or a failure that logs a warning and may name another VPN's interface. The wait
 * tests go through wait_after, which queues the events on a broadcast, runs the wait to its end on
 * a local io_context and gathers the result, the slot and the log lines into an Outcome. The tests
 * then compare the fields of that Outcome with what they expect.
 */
#include "backend/tunnel_wait.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <vector>

#include "base/log_capture.hpp"
#include "base/text.hpp"
#include "tests/fixtures/run_task.hpp"

namespace qn::backend {
namespace {

using helper::TunnelState;
using State = controller_event::State;
using Stats = controller_event::Stats;

TEST(OtherVpnInterface, TakesTheTextAfterTheMarker) {
  struct Case {
    std::optional<std::string> detail;
    std::optional<std::string> want;
  };
  // The marker counts only at the very start and with its colon. An empty rest gives an empty
  // string, which is different from no value.
  const std::vector<Case> cases = {
      {"other-vpn:wg0", "wg0"},       {"other-vpn:", ""},           {"other-vpn", std::nullopt},
      {"probe failed", std::nullopt}, {std::nullopt, std::nullopt}, {" other-vpn:x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_option(c.detail));
    EXPECT_EQ(other_vpn_interface(c.detail), c.want);
  }
}

// other_vpn is the slot as the wait left it, so a text passed in and not replaced shows up here
// too.
struct Outcome {
  bool connected = false;
  std::optional<std::string> detail;
  std::optional<std::string> other_vpn;
  std::vector<std::string> warnings;
};

// Sends `events` before the wait starts (on a ring of `capacity`), closes the
// broadcast afterwards when `close` is set, and waits once.
Outcome wait_after(std::vector<ControllerEvent> events, bool close, std::size_t capacity = 16,
                   std::optional<std::string> slot = std::nullopt) {
  // Must exist before the wait runs, or the warnings logged during it would not be in
  // capture.lines().
  log::Capture capture;
  asio::io_context io;
  auto [sender, receiver] = async::Broadcast<ControllerEvent>::channel(capacity);
  for (const auto& e : events) {
    sender.send(e);
  }
  if (close) {
    // The local takes over the sender and dies with this block, which closes the broadcast.
    // Without close, the sender lives until the function returns, so only an event can end the
    // wait.
    auto gone = std::move(sender);
  }
  const api::ConnectServer server{.hostname = "nl-1.example"};
  auto got = qn::test::run_task(io, wait_for_tunnel(receiver, server, slot));
  // The outer value tells whether the wait ended at all, the inner one whether it ended connected.
  EXPECT_TRUE(got.has_value()) << "the wait did not end";
  Outcome out;
  if (got && *got) {
    out.connected = true;
    out.detail = (*got)->detail;
  }
  out.other_vpn = slot;
  for (const auto& line : capture.lines()) {
    if (line.find("quorvanet::backend") != std::string::npos) {
      // Cuts off what the log puts before the target, so expected lines can start with the target.
      out.warnings.push_back(line.substr(line.find("quorvanet::backend")));
    }
  }
  return out;
}

TEST(WaitForTunnel, EndsOnTheFirstDecidingState) {
  const std::string warn = "quorvanet::backend: server nl-1.example failed: ";
  struct Case {
    const char* name;
    std::vector<ControllerEvent> events;
    bool close;
    Outcome want;
  };
  // Probing and Stats are passed over. In the first case Connected ends the wait, so the Failed
  // queued behind it leaves no warning.
  const std::vector<Case> cases = {
      {"connected with a detail after probing and stats",
       {State(TunnelState::Probing, std::nullopt), Stats(1, 2, 3, 4),
        State(TunnelState::Connected, "node-7"), State(TunnelState::Failed, "late")},
       false,
       {.connected = true, .detail = "node-7"}},
      {"connected without a detail",
       {State(TunnelState::Connected, std::nullopt)},
       false,
       {.connected = true}},
      {"failed",
       {State(TunnelState::Failed, "probe \"x\" failed")},
       false,
       {.warnings = {warn + "Some(\"probe \\\"x\\\" failed\")"}}},
      {"stopped",
       {State(TunnelState::Stopped, std::nullopt)},
       false,
       {.warnings = {warn + "None"}}},
      {"another VPN's interface",
       {State(TunnelState::Failed, "other-vpn:wg0")},
       false,
       {.other_vpn = "wg0", .warnings = {warn + "Some(\"other-vpn:wg0\")"}}},
      {"another VPN without a name",
       {State(TunnelState::Stopped, "other-vpn:")},
       false,
       {.other_vpn = "", .warnings = {warn + "Some(\"other-vpn:\")"}}},
      {"the bare marker is an ordinary failure",
       {State(TunnelState::Failed, "other-vpn")},
       false,
       {.warnings = {warn + "Some(\"other-vpn\")"}}},
      {"the broadcast closes", {State(TunnelState::Probing, std::nullopt)}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = wait_after(c.events, c.close);
    EXPECT_EQ(got.connected, c.want.connected);
    EXPECT_EQ(got.detail, c.want.detail);
    EXPECT_EQ(got.other_vpn, c.want.other_vpn);
    EXPECT_EQ(got.warnings.size(), c.want.warnings.size());
    // A wrong count does not stop the test, so the shorter length keeps the index inside both
    // vectors.
    for (std::size_t i = 0; i < std::min(got.warnings.size(), c.want.warnings.size()); ++i) {
      EXPECT_EQ(got.warnings[i], c.want.warnings[i]);
    }
  }
}

TEST(WaitForTunnel, GoesOnAfterFallingBehind) {
  // Six events on a ring of 2 push out the oldest before the first read. The wait must carry on to
  // the Connected at the end.
  std::vector<ControllerEvent> events(5, Stats(1, 1, 1, 1));
  events.push_back(State(TunnelState::Connected, std::nullopt));
  EXPECT_TRUE(wait_after(events, false, 2).connected);
}

TEST(WaitForTunnel, AnotherVpnReplacesAnEarlierText) {
  EXPECT_EQ(wait_after({State(TunnelState::Failed, "other-vpn:tun9")}, false, 16, "wg0").other_vpn,
            "tun9");
  // A failure without the marker leaves the slot's earlier text alone.
  EXPECT_EQ(wait_after({State(TunnelState::Failed, "x")}, false, 16, "wg0").other_vpn, "wg0");
}

}  // namespace
}  // namespace qn::backend
