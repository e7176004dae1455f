/*
 * Checks how latencies are measured, on the two roads the measurement can take. While idle it
 * connects to the servers itself, so the tests offer real loopback listeners; in the Connected
 * phase it asks the controller, played by a scripted one. The server list comes from a scripted
 * HTTP reply in both cases. Most tests run protected_ping to its end and then read the queued
 * events, which open with PingBusy true and close with PingBusy false; the last one sends commands
 * to a running backend to make two requests overlap.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <mutex>

#include "backend/latencies.hpp"
#include "support/backend_harness.hpp"
#include "tests/fixtures/listeners.hpp"
#include "tests/fixtures/run_task.hpp"

namespace qn::backend {
namespace {

using namespace std::chrono_literals;
using qn::test::ScriptedReply;
using test::ContextRig;

constexpr const char* kServersPath = "/v1/servers";
constexpr std::string_view kUnavailable =
    "helper unavailable for protected ping; latencies unknown";
constexpr std::string_view kNoAnswer =
    "protected ping got no answer from the helper; latencies unknown";

// An entry without a port leaves the "port" field out of the JSON altogether, rather than writing
// null.
struct CatalogueEntry {
  std::string country;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string status = "online";
};

// The text goes into the JSON unescaped, so entries must not contain quotes or backslashes. Ids
// count from 1, and the comma is written before each entry but the first.
ScriptedReply catalogue(const std::vector<CatalogueEntry>& entries) {
  std::string servers;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    servers += fmt::format(
        R"({}{{"id":{},"hostname":"{}",{}"country":"{}","status":"{}"}})", i == 0 ? "" : ",", i + 1,
        e.host, e.port ? fmt::format(R"("port":{},)", *e.port) : "", e.country, e.status);
  }
  return ScriptedReply::ok(fmt::format(R"({{"servers":[{}],"vless_uuid":"u"}})", servers));
}

std::vector<BackendEvent> results(Latencies latencies) {
  return {event::PingBusy{true}, event::PingResults{std::move(latencies)}, event::PingBusy{false}};
}

// Answers latency requests as the tunnel side would, from a script; nothing else
// is used by the measurement.
class ScriptedTunnelSide final : public test::IdleController {
 public:
  // Entries replies at once. Never keeps the sender, so the channel stays open and only a time
  // limit can end the wait. Closed lets the sender die when ping returns, so the receiver finds
  // the channel closed.
  enum class Answer { Entries, Never, Closed };
  ScriptedTunnelSide(Answer how, std::vector<helper::PingEntry> entries)
      : how_(how), entries_(std::move(entries)) {}

  std::vector<std::string> asked() const {
    std::scoped_lock lock(lock_);
    return asked_;
  }

  // VpnController
  std::optional<PingReceiver> ping(std::vector<std::string> hosts) const override {
    auto [sender, receiver] = async::Oneshot<std::vector<helper::PingEntry>>::channel();
    std::scoped_lock lock(lock_);
    asked_ = std::move(hosts);
    if (how_ == Answer::Entries) {
      std::move(sender).send(entries_);
    } else if (how_ == Answer::Never) {
      held_.emplace(std::move(sender));
    }
    // A structured binding is not moved implicitly on return, so the move has to be spelled out.
    return std::move(receiver);
  }

 private:
  const Answer how_;
  const std::vector<helper::PingEntry> entries_;
  // ping is const in the interface, yet it has to record its call, hence the mutable members. The
  // lock covers the record while a test reads it.
  mutable std::mutex lock_;
  mutable std::vector<std::string> asked_;
  mutable std::optional<async::Oneshot<std::vector<helper::PingEntry>>::Sender> held_;
};

class Latency : public test::BackendTest {
 protected:
  // Returns nothing if the measurement does not finish. Once it has finished, its events are
  // already queued, so a wait of 0 ms drains them without delay.
  std::optional<std::vector<BackendEvent>> measure(ContextRig& rig, bool manual) {
    if (!qn::test::run_to_end(io, protected_ping(rig.ctx, manual))) {
      return std::nullopt;
    }
    std::vector<BackendEvent> events;
    while (auto e = rig.tap.next(0ms)) {
      events.push_back(std::move(*e));
    }
    return events;
  }

  asio::io_context io;
};

TEST_F(Latency, IdleMeasuresOneOnlineServerPerCountryFromHere) {
  const auto de = qn::test::listen_on("127.0.0.1");
  const auto de_later = qn::test::listen_on("127.0.0.1");
  const auto nl = qn::test::listen_on("127.0.0.1", 0);
  // The filler connections occupy the listener's queue and must stay alive through the
  // measurement, or the NL server would begin to answer.
  const auto filler = qn::test::fill_backlog(nl);
  const auto port = [](const qn::test::Listener& l) { return l.addr.port(); };
  // Every entry that must not be contacted shares one port, so a single pending connection there
  // exposes a wrong choice. "Online" fails because the status is compared exactly, IT is offline,
  // and the later DE entries come after one that was already chosen.
  a_->script(kServersPath, {catalogue({
                               {"FR", "127.0.0.1", port(de_later), "Online"},
                               {"IT", "127.0.0.1", port(de_later), "offline"},
                               {"DE", "127.0.0.1", port(de)},
                               {"DE", "127.0.0.1", port(de_later)},
                               {"NL", "127.0.0.1", port(nl)},
                               {"DE", "127.0.0.1", port(de_later)},
                           })});
  ContextRig rig(io, options);
  const auto events = measure(rig, true);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 3u);
  const auto* got = std::get_if<event::PingResults>(&(*events)[1]);
  ASSERT_NE(got, nullptr) << test::event_text((*events)[1]);
  ASSERT_EQ(got->latencies.size(), 2u);
  ASSERT_TRUE(got->latencies.at("DE").has_value());
  // A loopback connection is almost instant, but a server that answered must still be given at
  // least 1, not 0.
  EXPECT_GE(*got->latencies.at("DE"), 1u);
  EXPECT_EQ(got->latencies.at("NL"), std::nullopt);  // the full backlog never answers
  EXPECT_EQ((*events)[0], BackendEvent(event::PingBusy{true}));
  EXPECT_EQ((*events)[2], BackendEvent(event::PingBusy{false}));
  EXPECT_TRUE(qn::test::has_pending_connection(de));
  EXPECT_FALSE(qn::test::has_pending_connection(de_later));  // neither later DE nor FR, IT
  EXPECT_FALSE(rig.ctx->ping_running.load());
}

TEST_F(Latency, AFailedServerListIsReportedWhenAskedOrNotForLackOfNetwork) {
  struct Case {
    const char* name;
    bool manual;
    bool reachable;
    std::uint16_t status;  // of the list reply when reachable
    std::vector<BackendEvent> want;
  };
  const BackendEvent busy{event::PingBusy{true}};
  const BackendEvent idle{event::PingBusy{false}};
  const BackendEvent failed{event::Notice{toast::PingFailed{}}};
  const BackendEvent signed_out{event::SignedOut{}};
  // Lack of network is reported only to a user who asked, whereas a reply that is an error or
  // cannot be parsed is reported either way. A 401 also signs the user out, and that event comes
  // before the notice.
  const Case cases[] = {
      {"automatic, no network", false, false, 0, {busy, idle}},
      {"manual, no network", true, false, 0, {busy, failed, idle}},
      {"automatic, HTTP 500", false, true, 500, {busy, failed, idle}},
      {"manual, HTTP 500", true, true, 500, {busy, failed, idle}},
      {"automatic, bad response", false, true, 200, {busy, failed, idle}},
      {"automatic, 401", false, true, 401, {busy, signed_out, failed, idle}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With status 200 the body is valid JSON of the wrong shape, a number where the list belongs,
    // which makes the "bad response" case.
    a_->script(kServersPath, {c.status == 200 ? ScriptedReply::ok(R"({"servers":7})")
                                              : ScriptedReply::text(c.status, R"({"ok":false})")});
    BackendOptions opts = options;
    if (!c.reachable) {
      // Both base addresses are replaced, so no fallback can reach the scripted server.
      opts.base_urls = {test::unreachable_base_url(), test::unreachable_base_url()};
    }
    ContextRig rig(io, opts, "tok-1");
    EXPECT_EQ(measure(rig, c.manual), c.want);
    EXPECT_FALSE(rig.ctx->ping_running.load());
  }
}

TEST_F(Latency, ConnectedAsksTheTunnelSide) {
  using Answer = ScriptedTunnelSide::Answer;
  struct Case {
    const char* name;
    std::shared_ptr<VpnController> controller;  // none: the mock, which has no link
    Latencies want;
    std::optional<std::string_view> warning;
  };
  // Only an entry whose text equals the requested "host:port" counts. DE therefore gets 12 from
  // "de.example:8443" and not 9 from the bare host, the unasked host is dropped, and SE, which has
  // no entry, stays unknown.
  const auto answering = std::make_shared<ScriptedTunnelSide>(
      Answer::Entries, std::vector<helper::PingEntry>{{"nl.example:443", 30},
                                                      {"unasked.example:443", 5},
                                                      {"de.example", 9},
                                                      {"de.example:8443", 12}});
  const Case cases[] = {
      {"answers by exact host text",
       answering,
       {{"DE", 12}, {"NL", 30}, {"SE", std::nullopt}},
       std::nullopt},
      {"no link",
       nullptr,
       {{"DE", std::nullopt}, {"NL", std::nullopt}, {"SE", std::nullopt}},
       kUnavailable},
      {"no answer in time",
       std::make_shared<ScriptedTunnelSide>(Answer::Never, std::vector<helper::PingEntry>{}),
       {{"DE", std::nullopt}, {"NL", std::nullopt}, {"SE", std::nullopt}},
       kNoAnswer},
      {"the answer channel closed",
       std::make_shared<ScriptedTunnelSide>(Answer::Closed, std::vector<helper::PingEntry>{}),
       {{"DE", std::nullopt}, {"NL", std::nullopt}, {"SE", std::nullopt}},
       kNoAnswer},
  };
  a_->script(kServersPath, {catalogue({{"DE", "de.example", 8443},
                                       {"NL", "nl.example", std::nullopt},
                                       {"SE", "se.example", 1}})});
  // Bounds the case in which the channel stays open without an answer.
  options.timings.ping_answer = 200ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const log::Capture capture;
    ContextRig rig(io, options, std::nullopt, c.controller);
    // Setting the phase by hand is enough to choose the controller's road; no tunnel is brought
    // up.
    rig.ctx->phase.store(ConnectionPhase::Connected);
    EXPECT_EQ(measure(rig, true), results(c.want));
    // Counting every WARN line, and not just looking for the expected one, also catches a second
    // or unrelated warning.
    std::size_t warnings = 0;
    for (const auto& line : capture.lines()) {
      warnings += line.find("WARN") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(warnings, c.warning ? 1u : 0u);
    if (c.warning) {
      EXPECT_TRUE(capture.contains("quorvanet::backend", *c.warning));
    }
  }
  // NL was listed without a port and is asked for on 443.
  EXPECT_EQ(answering->asked(),
            (std::vector<std::string>{"de.example:8443", "nl.example:443", "se.example:1"}));
}

TEST_F(Latency, ASecondRequestDuringAMeasurementEndsSilently) {
  const auto de = qn::test::listen_on("127.0.0.1");
  // The delayed reply keeps the first measurement busy while the second command arrives.
  a_->script(kServersPath, {catalogue({{"DE", "127.0.0.1", de.addr.port()}}).delay_head(300ms)});
  start();
  send(command::PingServers{false});
  send(command::PingServers{true});
  const auto keep = test::ignoring<event::UsageTotals, event::ServiceStatus>();
  ASSERT_TRUE(tap.expect_events({event::PingBusy{true}}, 5s, keep));
  // A second PingBusy true, or a notice about the refused request, would turn up here in place of
  // the results.
  const auto answer = tap.next(5s, keep);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(std::holds_alternative<event::PingResults>(*answer)) << test::event_text(*answer);
  EXPECT_TRUE(tap.expect_events({event::PingBusy{false}}, 5s, keep));
  EXPECT_TRUE(tap.expect_quiet(300ms, keep));
  // The flag was cleared: the next one measures again.
  send(command::PingServers{true});
  EXPECT_TRUE(tap.expect_events({event::PingBusy{true}}, 5s, keep));
}

}  // namespace
}  // namespace qn::backend
