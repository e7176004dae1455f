/*
 * Drives a HelperVpnController, and connect_service on its own, against a fake tunnel service on a
 * Unix socket in a temporary directory. It checks the commands that reach the wire, the events
 * that subscribers get and the lines that are logged. The test plays the service side itself:
 * linked() does the handshake and hands back both ends, and the scenario then reads and writes as
 * the peer. Scenarios are coroutines that return plain data, and the assertions follow after
 * run_task, because the plain return inside gtest's ASSERT macros is not allowed in a coroutine.
 */
#include "backend/helper_controller.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>

#include "base/async/timeout.hpp"
#include "base/json/codec.hpp"
#include "base/log_capture.hpp"
#include "helper/line_codec.hpp"
#include "support/fake_peer.hpp"
#include "tests/fixtures/process.hpp"
#include "tests/fixtures/run_task.hpp"

namespace qn::backend {
namespace {

using namespace std::chrono_literals;
using helper::TunnelState;
using State = controller_event::State;
using Stats = controller_event::Stats;
using test::FakePeer;
using test::FakeService;

using test::vpn_target;

class HelperControllerTest : public ::testing::Test {
 protected:
  // The options point at the fixture's environment_ and do not own it, so a controller made from
  // them must not outlive the fixture.
  TunnelSideOptions options() const {
    TunnelSideOptions o;
    o.service_socket = socket_;
    o.environment = &environment_;
    // A path that should not exist, so that no real helper program gets started from a test.
    o.helper_program = "/nonexistent/helper";
    return o;
  }
  std::unique_ptr<HelperVpnController> controller(const asio::any_io_executor& executor) const {
    return std::make_unique<HelperVpnController>(executor, dir_.path() / "run", options());
  }
  // A controller linked to the fake service's peer.
  struct Linked {
    // Held by pointer, so a reference to the controller stays good when Linked itself is moved.
    std::unique_ptr<HelperVpnController> controller;
    FakePeer peer;
  };
  // Does the handshake in the one order that can finish: prepare() starts the link, the service
  // accepts and says hello, and only then is the outcome awaited. Awaiting the outcome before
  // sending the hello would leave both sides waiting. Gives none if there is no connection or the
  // preparation fails, and the callers then return early.
  asio::awaitable<std::optional<Linked>> linked(FakeService& service) {
    auto c = controller(co_await asio::this_coro::executor);
    auto pending = c->prepare();
    auto peer = co_await service.accept();
    if (!peer) {
      co_return std::nullopt;
    }
    co_await peer->send(std::string(test::compatible_hello));
    auto outcome = co_await pending.recv();
    if (!outcome || !*outcome) {
      co_return std::nullopt;
    }
    co_return Linked{std::move(c), std::move(*peer)};
  }

  qn::test::TempDir dir_;
  // Initialized from dir_, which therefore has to be declared above it.
  std::filesystem::path socket_ = dir_.path() / "svc.sock";
  MapEnvironment environment_{MapEnvironment::Vars{{"QUORVANET_NO_SERVICE", ""}}};
  // Declared last and so destroyed first: coroutines still suspended on it are torn down while the
  // directory, the socket path and the environment they refer to are still there.
  asio::io_context io_;
};

// Gives none both when the wait runs out and when the channel has closed, so a caller cannot tell
// the two apart. The receiver is taken by reference and must live until the coroutine has
// finished.
asio::awaitable<std::optional<ControllerEvent>> next_event(
    EventReceiver& rx, std::chrono::milliseconds wait = 3000ms) {
  auto next = co_await async::with_timeout(rx.recv(), wait);
  if (!next || !*next) {
    co_return std::nullopt;
  }
  co_return std::move(**next);
}

TEST_F(HelperControllerTest, WithoutALinkConnectFailsAndNothingIsSent) {
  // Kept in a named variable because the coroutine reaches its captures through the closure
  // object, which has to live while run_task runs it.
  auto scenario = [&]() -> asio::awaitable<bool> {
    auto c = controller(co_await asio::this_coro::executor);
    // Subscribed before connect, as the failure may be published at once.
    auto rx = c->subscribe();
    c->connect(engine::StartParams{});
    const bool pinged = c->ping({"a:443"}).has_value();
    auto event = co_await next_event(rx);
    // A short second wait shows that one failed connect gives one event. The refused ping adds
    // none either; it just returns no receiver.
    auto extra = co_await next_event(rx, 100ms);
    // The event is compared while still in its optional: a missing one is unequal to the expected
    // state, so the scenario yields false without reading an empty value.
    co_return !pinged && !extra &&
        event == ControllerEvent(State(TunnelState::Failed, "tunnel service not connected"));
  };
  auto ok = qn::test::run_task(io_, scenario());
  ASSERT_TRUE(ok);
  EXPECT_TRUE(*ok);
}

TEST_F(HelperControllerTest, ConnectServiceJudgesTheFirstLine) {
  struct Case {
    const char* name;
    std::optional<std::string> line;  // none: stays silent
    std::size_t want;                 // index in ServiceProbe
    const char* refused = "";
    const char* logged = "";
  };
  // The wanted index is 2 for a usable service, 1 for one to be upgraded or taken over, 3 for a
  // refusal with its text, and 0 for no usable answer. Versions compare by number: 0.4.10 is newer
  // than the app's 0.4.9, although it sorts before it as text. A newer program is accepted, an
  // older one is not, and another protocol number asks for an upgrade whatever the program
  // version.
  const Case cases[] = {
      {"compatible", std::string(test::compatible_hello), 2},
      {"newer patch", R"({"evt":"hello","token":"","version":1,"pid":1,"app_version":"0.4.10"})",
       2},
      {"newer minor", R"({"evt":"hello","token":"","version":1,"pid":1,"app_version":"0.5.0"})", 2},
      {"protocol 2", R"({"evt":"hello","token":"","version":2,"pid":1,"app_version":"0.4.9"})", 1,
       "", "installed service speaks protocol 2, app 1: it needs an upgrade"},
      {"older program", R"({"evt":"hello","token":"","version":1,"pid":1,"app_version":"0.4.8"})",
       1, "", "installed service is 0.4.8, this app 0.4.9: it needs an upgrade"},
      {"program not a version",
       R"({"evt":"hello","token":"","version":1,"pid":1,"app_version":"dev"})", 1},
      {"not-owner", R"({"evt":"result","cmd":"hello","ok":false,"error":"not-owner"})", 1, "",
       "the installed service belongs to another user: taking it over"},
      {"busy", R"({"evt":"result","cmd":"hello","ok":false,"error":"in use by uid 1001"})", 3,
       "in use by uid 1001"},
      {"refused without a text", R"({"evt":"result","cmd":"hello","ok":false})", 3, "service busy"},
      {"result ok", R"({"evt":"result","cmd":"hello","ok":true})", 0},
      {"another event", R"({"evt":"state","state":"connected"})", 0},
      {"not JSON", "hello?", 0},
      {"silent", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A context, service and log capture for each row, so that neither a leftover coroutine nor a
    // logged line from one row can count for the next.
    asio::io_context io;
    FakeService service(io.get_executor(), socket_);
    log::Capture capture;
    TunnelSideTimings timings;
    // Below the 500 ms for which serve keeps the connection open, so the silent row ends by this
    // limit and not because the peer hung up.
    timings.service_hello = 300ms;
    auto serve = [&]() -> asio::awaitable<void> {
      auto peer = co_await service.accept();
      if (peer && c.line) {
        co_await peer->send(*c.line);
      }
      co_await async::sleep_for(500ms);  // holds the connection past the hello limit
    };
    auto scenario = [&]() -> asio::awaitable<std::pair<std::size_t, std::string>> {
      using namespace asio::experimental::awaitable_operators;
      // The && operator runs both sides at once and waits for both, which is needed since each
      // waits for the other. serve returns nothing, so the result is the probe alone. The
      // temporary address string lives until the whole co_await expression is done.
      auto probe = co_await (connect_service("unix:" + socket_.string(), timings) && serve());
      // Only a refusal carries text to compare. Any other outcome gives an empty string, which
      // matches the default in Case.
      const auto* refused = std::get_if<service_probe::Refused>(&probe);
      co_return std::pair(probe.index(), refused ? refused->text : std::string());
    };
    auto got = qn::test::run_task(io, scenario());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, c.want);
    EXPECT_EQ(got->second, c.refused);
    // An empty text means that the row makes no claim about the log, not that nothing may be
    // logged.
    if (*c.logged) {
      EXPECT_TRUE(capture.contains(vpn_target, c.logged));
    }
    // Binding a Unix socket fails while its path exists, so the file has to go before the next
    // row. After the last row this also leaves no one to connect to for the check below.
    std::filesystem::remove(socket_);
  }
  asio::io_context io;
  auto nobody = qn::test::run_task(io, connect_service("unix:" + socket_.string(), {}));
  ASSERT_TRUE(nobody);
  EXPECT_EQ(nobody->index(), 0u);
}

// Follows the commands of one link in order. The first connect has no list and sends Start alone,
// a list set on the live link goes out at once, and the second connect sends Start without
// repeating the list.
TEST_F(HelperControllerTest, TheAdblockListGoesBeforeTheFirstStartOfALink) {
  FakeService service(io_.get_executor(), socket_);
  auto scenario = [&]() -> asio::awaitable<std::vector<helper::HelperCommand>> {
    std::vector<helper::HelperCommand> wire;
    auto link = co_await linked(service);
    if (!link) {
      co_return wire;
    }
    auto& c = *link->controller;
    auto& peer = link->peer;
    engine::StartParams params;
    params.server = "nl-1.example";
    c.connect(params);
    wire.push_back(*co_await peer.next_command());
    // A list remembered while no link existed goes out on the next link, once.
    c.set_adblock(
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"ads.example"}));
    wire.push_back(*co_await peer.next_command());
    c.connect(params);
    wire.push_back(*co_await peer.next_command());
    c.update_routing(engine::RoutingSpec{});
    c.shutdown();
    // Reads the two commands issued just above, routing first and then shutdown. They are queued
    // by plain calls that do not wait, so their order on the wire is part of what is checked.
    wire.push_back(*co_await peer.next_command());
    wire.push_back(*co_await peer.next_command());
    co_return wire;
  };
  auto wire = qn::test::run_task(io_, scenario());
  ASSERT_TRUE(wire);
  ASSERT_EQ(wire->size(), 5u);
  EXPECT_TRUE(std::holds_alternative<helper::command::Start>((*wire)[0]));
  EXPECT_EQ((*wire)[1], helper::HelperCommand(helper::command::SetAdblock{{"ads.example"}}));
  EXPECT_TRUE(std::holds_alternative<helper::command::Start>((*wire)[2]));
  EXPECT_TRUE(std::holds_alternative<helper::command::UpdateRouting>((*wire)[3]));
  EXPECT_TRUE(std::holds_alternative<helper::command::Shutdown>((*wire)[4]));
}

// The list is set before there is any link, so the controller has to keep it. It must arrive ahead
// of Start, so that the tunnel side has the list when it starts.
TEST_F(HelperControllerTest, ARememberedListIsSentBeforeStartOnANewLink) {
  FakeService service(io_.get_executor(), socket_);
  auto scenario = [&]() -> asio::awaitable<std::vector<helper::HelperCommand>> {
    std::vector<helper::HelperCommand> wire;
    auto c = controller(co_await asio::this_coro::executor);
    c->set_adblock(std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"a.example", "b.example"}));
    auto pending = c->prepare();
    auto peer = co_await service.accept();
    co_await peer->send(std::string(test::compatible_hello));
    auto outcome = co_await pending.recv();
    if (!outcome || !*outcome) {
      co_return wire;
    }
    c->connect(engine::StartParams{});
    wire.push_back(*co_await peer->next_command());
    wire.push_back(*co_await peer->next_command());
    co_return wire;
  };
  auto wire = qn::test::run_task(io_, scenario());
  ASSERT_TRUE(wire);
  ASSERT_EQ(wire->size(), 2u);
  EXPECT_EQ((*wire)[0],
            helper::HelperCommand(helper::command::SetAdblock{{"a.example", "b.example"}}));
  EXPECT_TRUE(std::holds_alternative<helper::command::Start>((*wire)[1]));
}

// The next line that is not a heartbeat, as it came; none at the end or after `wait`.
asio::awaitable<std::optional<std::string>> next_line_as_sent(
    FakePeer& peer, std::chrono::milliseconds wait = 60s) {
  for (;;) {
    auto next = co_await async::with_timeout(peer.reader.next_line(), wait);
    // Covers three endings: the wait ran out, the reader has finished, or it returned something
    // other than a line of text.
    if (!next || !*next || !std::holds_alternative<std::string>(**next)) {
      co_return std::nullopt;
    }
    std::string line = std::move(std::get<std::string>(**next));
    // A heartbeat is far shorter than this, so a long line is returned without decoding megabytes
    // just to rule one out.
    if (line.size() > 1024) {
      co_return line;
    }
    auto command = helper::decode_command_line(line);
    // A line that does not decode is returned as well, so that the caller's checks see it instead
    // of it being skipped as a heartbeat.
    if (!command || !std::holds_alternative<helper::command::Heartbeat>(*command)) {
      co_return line;
    }
  }
}

TEST_F(HelperControllerTest, AListPastTheLineLimitGoesAsItsLongestPrefixThatFitsOnEveryLink) {
  FakeService service(io_.get_executor(), socket_);
  log::Capture capture;
  // About 30 MB as one line: past the tunnel side's limit.
  auto list = std::make_shared<std::vector<std::string>>();
  // Each name has 27 characters, and with two quotes and a comma takes 30 bytes, so a million of
  // them come to about 30 MB. Seven digits keep all names the same length and distinct.
  for (int i = 0; i < 1'000'000; ++i) {
    list->push_back(fmt::format("ads-{:07}.tracker.example", i));
  }
  using Wire = std::vector<std::optional<std::string>>;
  auto scenario = [&]() -> asio::awaitable<Wire> {
    Wire wire;
    auto link = co_await linked(service);
    if (!link) {
      co_return wire;
    }
    auto& c = *link->controller;
    c.set_adblock(list);
    wire.push_back(co_await next_line_as_sent(link->peer));
    { auto gone = std::move(link->peer); }
    // Dropping the peer closes the connection, but the controller notices only when it runs again.
    // This polls its log for up to 200 x 50 ms = 10 s, so that prepare() below starts with the old
    // link already gone.
    for (int i = 0; i < 200 && !capture.contains(vpn_target, "tunnel helper connection closed");
         ++i) {
      co_await async::sleep_for(50ms);
    }
    auto pending = c.prepare();
    auto again = co_await service.accept();
    if (!again) {
      co_return wire;
    }
    co_await again->send(std::string(test::compatible_hello));
    (void)co_await pending.recv();
    c.connect(engine::StartParams{});
    // The first line after the relink must be the list again and the next one Start. Both are kept
    // as raw text, so the two lists can be compared byte for byte.
    wire.push_back(co_await next_line_as_sent(*again));
    wire.push_back(co_await next_line_as_sent(*again));
    co_return wire;
  };
  auto wire = qn::test::run_task(io_, scenario(), 120s);
  ASSERT_TRUE(wire);
  ASSERT_EQ(wire->size(), 3u);
  ASSERT_TRUE((*wire)[0]);
  const std::string& line = *(*wire)[0];
  EXPECT_LE(line.size(), helper::max_line_bytes);
  auto sent = helper::decode_command_line(line);
  ASSERT_TRUE(sent);
  const auto* adblock = std::get_if<helper::command::SetAdblock>(&*sent);
  ASSERT_NE(adblock, nullptr);
  // The number of names that were kept. As the sent names equal the start of the list, the name at
  // this index is the first one dropped, and the size check below uses it to show that the cut was
  // no shorter than needed.
  const std::size_t kept = adblock->domains.size();
  ASSERT_LT(kept, list->size());
  EXPECT_TRUE(std::equal(adblock->domains.begin(), adblock->domains.end(), list->begin()));
  // One domain more, with its comma, would not fit.
  EXPECT_GT(line.size() + 1 + json::to_text((*list)[kept]).size(), helper::max_line_bytes);
  EXPECT_EQ((*wire)[1], (*wire)[0]) << "the relinked tunnel side got another list";
  ASSERT_TRUE((*wire)[2]);
  auto start = helper::decode_command_line(*(*wire)[2]);
  EXPECT_TRUE(start && std::holds_alternative<helper::command::Start>(*start));
  const std::string warn = fmt::format(
      "ad-block list cut from 1000000 to {} domains to fit the tunnel side's line limit", kept);
  // The list went out on two links but the warning appears once: the cut is reported for the list,
  // not for each sending.
  EXPECT_EQ(
      std::ranges::count_if(
          capture.lines(), [&](const std::string& l) { return l.find(warn) != std::string::npos; }),
      1);
}

TEST_F(HelperControllerTest, EventsFromTheTunnelSideAndTheEndOfTheLink) {
  FakeService service(io_.get_executor(), socket_);
  log::Capture capture;
  auto scenario = [&]() -> asio::awaitable<std::vector<ControllerEvent>> {
    std::vector<ControllerEvent> seen;
    auto link = co_await linked(service);
    if (!link) {
      co_return seen;
    }
    auto& c = *link->controller;
    auto rx = c.subscribe();
    {
      // Moved into this block so that the connection closes at its end, which gives the controller
      // the "tunnel service exited" failure.
      auto peer = std::move(link->peer);
      co_await peer.send(R"({"evt":"state","state":"probing"})");
      // Text that is not a message gives no event and does not end the link. The same holds for
      // the refused result and the log message after it, which end up in the log.
      co_await peer.send("not a message");
      co_await peer.send(
          R"({"evt":"result","cmd":"update_routing","ok":false,"error":"bad rule"})");
      co_await peer.send(R"({"evt":"log","level":"warn","msg":"dns slow"})");
      // The trailing carriage return must not spoil the message: these numbers are expected as a
      // Stats event.
      co_await peer.send(
          "{\"evt\":\"stats\",\"rx_bytes\":10,\"tx_bytes\":20,\"rx_bps\":1,\"tx_bps\":2}\r");
      // A line of more than 17 MiB gives no event, and the link survives it: the connected state
      // sent next still has to arrive.
      co_await peer.send(std::string(R"({"evt":"log","level":"x","msg":")") +
                         std::string(17 * 1024 * 1024, 'a') + "\"}");
      co_await peer.send(R"({"evt":"state","state":"connected","detail":"via nl"})");
      // The controller's own disconnect says stopped; the tunnel side's is not repeated.
      c.disconnect();
      // If this were passed on, subscribers would see stopped twice. The failed state after it,
      // with its own detail, shows that later states do get through.
      co_await peer.send(R"({"evt":"state","state":"stopped"})");
      co_await peer.send(R"({"evt":"state","state":"failed","detail":"marker"})");
    }  // the tunnel side goes away
    // Six events are due: probing, stats, connected, the controller's own stopped, the marker
    // failure and the failure for the lost link. The loop ends early if one is missing, and the
    // comparison then shows which.
    for (int i = 0; i < 6; ++i) {
      auto event = co_await next_event(rx);
      if (!event) {
        break;
      }
      seen.push_back(std::move(*event));
    }
    // The next preparation makes a new link.
    auto pending = c.prepare();
    auto again = co_await service.accept();
    if (again) {
      co_await again->send(std::string(test::compatible_hello));
      auto outcome = co_await pending.recv();
      if (outcome && *outcome) {
        // Added by the test, not received from the controller: it records in the same list that
        // the new link was made.
        seen.push_back(State(TunnelState::Connected, "relinked"));
      }
    }
    co_return seen;
  };
  auto seen = qn::test::run_task(io_, scenario());
  ASSERT_TRUE(seen);
  // The controller's own stopped goes out at once, among the tunnel side's events:
  // exactly one, and the tunnel side's events in their order around it.
  auto got = *seen;
  const ControllerEvent stopped = State(TunnelState::Stopped, std::nullopt);
  // std::erase returns how many it removed, so this checks for exactly one stopped and also takes
  // it out, leaving a fixed order to compare.
  EXPECT_EQ(std::erase(got, stopped), 1u);
  const std::vector<ControllerEvent> want = {
      State(TunnelState::Probing, std::nullopt),
      Stats(10, 20, 1, 2),
      State(TunnelState::Connected, "via nl"),
      State(TunnelState::Failed, "marker"),
      State(TunnelState::Failed, "tunnel service exited"),
      State(TunnelState::Connected, "relinked"),
  };
  EXPECT_EQ(got, want);
  EXPECT_TRUE(capture.contains(vpn_target, "helper rejected update_routing: Some(\"bad rule\")"));
  EXPECT_TRUE(capture.contains(vpn_target, "helper [warn] dns slow"));
  EXPECT_TRUE(capture.contains(vpn_target, "tunnel helper connection closed"));
  EXPECT_TRUE(capture.contains(vpn_target, "tunnel service connected"));
}

// Only the newest ping can be answered. The second call closes the first receiver without a value,
// yet both commands still go out, in order.
TEST_F(HelperControllerTest, ANewPingClosesTheOlderReply) {
  FakeService service(io_.get_executor(), socket_);
  auto scenario = [&]() -> asio::awaitable<bool> {
    auto link = co_await linked(service);
    if (!link) {
      co_return false;
    }
    auto first = link->controller->ping({"a.example:443"});
    auto second = link->controller->ping({"b.example"});
    if (!first || !second) {
      co_return false;
    }
    auto closed = co_await first->recv();
    auto asked_a = co_await link->peer.next_command();
    auto asked_b = co_await link->peer.next_command();
    // The hosts here are not the ones in the second ping, and it still gets the answer: results go
    // to the waiting reply without being matched by host. A null time arrives as an entry without
    // a value.
    co_await link->peer.send(
        R"({"evt":"ping_result","results":[{"host":"a.example:443","ms":12},{"host":"x","ms":null}]})");
    auto answer = co_await second->recv();
    const std::vector<helper::PingEntry> want = {{"a.example:443", 12}, {"x", std::nullopt}};
    co_return !closed &&
        asked_a == helper::HelperCommand(helper::command::Ping{{"a.example:443"}}) &&
        asked_b == helper::HelperCommand(helper::command::Ping{{"b.example"}}) && answer &&
        *answer == want;
  };
  auto ok = qn::test::run_task(io_, scenario());
  ASSERT_TRUE(ok);
  EXPECT_TRUE(*ok);
}

TEST_F(HelperControllerTest, AnIdleLinkSendsAHeartbeatAtOnceAndEveryTwoSeconds) {
  FakeService service(io_.get_executor(), socket_);
  auto scenario = [&]() -> asio::awaitable<int> {
    auto link = co_await linked(service);
    if (!link) {
      co_return 0;
    }
    int heartbeats = 0;
    // These are upper limits. The first heartbeat must come within 500 ms of linking, well before
    // a two-second interval could pass, and the others have 3000 ms each, which leaves a second to
    // spare. next_any is used because the heartbeats themselves are counted.
    for (auto wait : {500ms, 3000ms, 3000ms}) {
      auto command = co_await link->peer.next_any(wait);
      if (command && std::holds_alternative<helper::command::Heartbeat>(*command)) {
        ++heartbeats;
      }
    }
    co_return heartbeats;
  };
  auto heartbeats = qn::test::run_task(io_, scenario());
  ASSERT_TRUE(heartbeats);
  EXPECT_EQ(*heartbeats, 3);
}

}  // namespace
}  // namespace qn::backend
