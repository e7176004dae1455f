// The connect flow against the two test API servers and the mock controller: the
// order of servers, countries, notices and states, the cache files, and what the
// command loop does around it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <filesystem>
#include <functional>
#include <thread>

#include "backend/command_loop.hpp"
#include "backend/connect_flow.hpp"
#include "backend/mock_controller.hpp"
#include "backend/usage_watcher.hpp"
#include "base/file.hpp"
#include "base/json/record.hpp"
#include "store/cache.hpp"
#include "support/backend_harness.hpp"
#include "tests/fixtures/run_task.hpp"

namespace qn::backend {
namespace {

using namespace std::chrono_literals;
using qn::test::ScriptedReply;
using test::ContextRig;
using test::ignoring;

const BackendEvent connecting = event::ConnectionState{connection::Connecting{}};
const BackendEvent disconnected = event::ConnectionState{connection::Disconnected{}};
// Expected twice in many tests: once among the start events, and again in each flow after its
// preparation has succeeded.
const BackendEvent status = event::ServiceStatus{std::nullopt, false, false};

BackendEvent connected(std::string country, std::string server) {
  return event::ConnectionState{connection::Connected{std::move(country), std::move(server)}};
}
BackendEvent notice(ToastKind kind) { return event::Notice{std::move(kind)}; }

// The result depends on the host names alone, so a test can rebuild the same record and compare it
// with a cache file. The country is a fixed "XX", which shows that the reported country comes from
// the requested code and not from the record.
api::ConnectResponse record_of(std::vector<std::string> hosts) {
  api::ConnectResponse record;
  record.vless_uuid = "0b3c1f7e-0000-4000-8000-00000000c0de";
  record.country = "XX";
  for (auto& host : hosts) {
    api::ConnectServer server;
    server.vless_config.public_key = "pk-" + host;
    server.vless_config.short_id = "0a1b";
    server.vless_config.sni = "www.example.com";
    // Moved last, because the public key above is still built from the name.
    server.hostname = std::move(host);
    record.servers.push_back(std::move(server));
  }
  return record;
}

std::string connect_path(const std::string& country) { return "/v1/connect?country=" + country; }

ScriptedReply connect_reply(std::vector<std::string> hosts) {
  return ScriptedReply::ok(json::to_text(record_of(std::move(hosts))));
}

// Every kind but the traffic reports of a connected mock.
const auto flow_events = ignoring<event::UsageTotals>();

class ConnectFlow : public test::BackendTest {
 public:
  // Builds the file name by hand and writes the same JSON a served record would have, so the flow
  // finds it as if an earlier connect had left it.
  void cache_record(const std::string& country, std::vector<std::string> hosts) {
    cache_.write("connect-" + country + ".json", json::to_text(record_of(std::move(hosts))));
  }
  std::optional<api::ConnectResponse> cached(const std::string& country) {
    return store::read_cache<api::ConnectResponse>(cache_.path(), "connect-" + country + ".json");
  }
  // Counts the requests seen by the first API server since the fixture began, so callers take a
  // count beforehand and compare the difference. The target is matched whole, including the "/api"
  // prefix of the base URL.
  std::size_t requests_for(const std::string& country) {
    std::size_t n = 0;
    for (const auto& r : a_->requests()) {
      n += r.target == "/api" + connect_path(country) ? 1 : 0;
    }
    return n;
  }
  // The back end started and its start events taken.
  void start_idle(std::optional<std::string> token = std::nullopt) {
    start(std::move(token));
    // The start also sends usage totals, but the filter drops them, which leaves the service
    // status as the one event to take.
    ASSERT_TRUE(tap.expect_events({status}, test::event_wait, flow_events));
  }
  std::vector<std::string> calls_after(std::size_t first) const {
    auto calls = controller_calls->calls();
    // Clamped so that a position past the end gives an empty list and not an invalid range.
    return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(first, calls.size())),
            calls.end()};
  }

  // Runs the flows that tests start themselves through a ContextRig, without start().
  asio::io_context io;
};

TEST_F(ConnectFlow, TriesCachedThenFreshServersThenTheNextCountries) {
  // The path of this test: cached a and b fail, then c from the fresh DE record fails, NL answers
  // 500, and d from FR connects. TryingNext is sent once, between a and b; going on from the
  // cached list to the fresh one sends no notice.
  cache_record("DE", {"a", "b"});
  a_->script(connect_path("DE"), {connect_reply({"c"})});
  a_->script(connect_path("NL"), {ScriptedReply::text(500, R"({"ok":false,"error":"boom"})")});
  a_->script(connect_path("FR"), {connect_reply({"d"})});
  env["QUORVANET_MOCK_FAIL"] = "a,b,c";
  // Taken before the start, so that the check below counts this connect's requests alone.
  const std::size_t de_requests = requests_for("DE");
  start_idle();

  send(command::Connect{{"DE", "NL", "FR"}, {}});
  EXPECT_TRUE(tap.expect_events(
      {connecting, status, notice(toast::TryingNext{}), notice(toast::CountryFailover{"DE", "NL"}),
       notice(toast::CountryFailover{"NL", "FR"}), event::CountryChanged{"FR"},
       notice(toast::ConnectedViaFallback{"DE", "FR"}), connected("FR", "d")},
      10s, flow_events));
  EXPECT_TRUE(capture.contains("quorvanet::backend", "connect(NL) failed: HTTP 500: boom"));
  EXPECT_TRUE(capture.contains("quorvanet::backend", "trying server 2/2 b (DE)"));
  EXPECT_TRUE(capture.contains("quorvanet::backend", "trying server 1/1 c (DE)"));
  // The background refresh and the fetch after the cached list: the same list is
  // still tried once.
  EXPECT_EQ(requests_for("DE") - de_requests, 2u);
  // The fresh record has replaced the cached a and b even though its server failed to connect.
  EXPECT_EQ(cached("DE"), record_of({"c"}));
  EXPECT_EQ(cached("FR"), record_of({"d"}));
  EXPECT_FALSE(cached("NL").has_value());
}

// Declared ahead because the two types need each other: run() takes a FlowCase, and the setup of a
// FlowCase takes the fixture.
struct FlowCase;

// One flow run to its end on the test's own io_context, with the mock.
class ConnectFlowRuns : public ConnectFlow {
 public:
  void run(const FlowCase& c);
  std::string fail_;  // QUORVANET_MOCK_FAIL of the case
};

struct FlowCase {
  const char* name;
  std::vector<std::string> countries;
  // Called before the context exists, with the case's own copy of the options, so it can still
  // change addresses, timings and the mock.
  std::function<void(ConnectFlowRuns&, BackendOptions&)> setup;
  std::optional<std::string> token;
  std::vector<BackendEvent> want;
  ConnectionPhase phase;
};

void ConnectFlowRuns::run(const FlowCase& c) {
  SCOPED_TRACE(c.name);
  a_->script("/v1/connect", {ScriptedReply::text(404, R"({"ok":false,"error":"none"})")});
  // A record left by an earlier case would be tried before the fetched one and change the order of
  // events.
  for (const auto& entry : std::filesystem::directory_iterator(cache_.path())) {
    std::filesystem::remove(entry.path());
  }
  BackendOptions o = options;
  MapEnvironment::Vars vars;
  // Must come before the environment is built, since setup is what fills fail_.
  c.setup(*this, o);
  if (!fail_.empty()) {
    vars["QUORVANET_MOCK_FAIL"] = fail_;
  }
  o.environment = std::make_shared<const MapEnvironment>(vars);
  // Built last, from the finished options. It has its own tap, so no event of an earlier case can
  // be read here.
  ContextRig rig(io, o, c.token);
  auto flow = [&]() -> asio::awaitable<bool> {
    co_await connect_flow(rig.ctx, c.countries, engine::RoutingSpec());
    rig.ctx->controller->disconnect();  // ends a connected mock's reports
    co_return true;
  };
  ASSERT_TRUE(qn::test::run_task(io, flow()).has_value());
  EXPECT_TRUE(rig.tap.expect_events(c.want, 1s, flow_events));
  // Catches surplus events: the expected list must be the whole output of the flow, not just its
  // beginning.
  EXPECT_TRUE(rig.tap.expect_quiet(0ms, flow_events));
  EXPECT_EQ(rig.ctx->phase.load(), c.phase);
  fail_.clear();
}

TEST_F(ConnectFlowRuns, EndsAsEachOutcomeRequires) {
  const std::vector<FlowCase> cases = {
      {"every server of every country fails",
       {"DE", "NL"},
       [](ConnectFlowRuns& t, BackendOptions&) {
         // Cached a fails and the fresh DE record is empty, so the flow goes to NL without a
         // TryingNext. There b fails, TryingNext announces c, and c's failure ends the flow with
         // AllFailed.
         t.cache_record("DE", {"a"});
         t.a_->script(connect_path("DE"), {connect_reply({})});
         t.a_->script(connect_path("NL"), {connect_reply({"b", "c"})});
         t.fail_ = "*";
       },
       std::nullopt,
       {connecting, status, notice(toast::CountryFailover{"DE", "NL"}), notice(toast::TryingNext{}),
        notice(toast::AllFailed{}), disconnected},
       ConnectionPhase::Idle},
      {"401 with a token signs out and ends",
       {"DE", "NL"},
       [](ConnectFlowRuns& t, BackendOptions&) {
         t.a_->script(connect_path("DE"),
                      {ScriptedReply::text(401, R"({"ok":false,"error":"expired"})")});
         // NL would connect if it were asked. The expected events contain no failover, so the 401
         // has to end the flow at DE.
         t.a_->script(connect_path("NL"), {connect_reply({"n"})});
       },
       "tok-1",
       {connecting, status, event::SignedOut{}, disconnected},
       ConnectionPhase::Idle},
      {"401 without a token ends without a notice",
       {"DE", "NL"},
       [](ConnectFlowRuns& t, BackendOptions&) {
         t.a_->script(connect_path("DE"),
                      {ScriptedReply::text(401, R"({"ok":false,"error":"expired"})")});
         t.a_->script(connect_path("NL"), {connect_reply({"n"})});
       },
       std::nullopt,
       {connecting, status, disconnected},
       ConnectionPhase::Idle},
      {"no country",
       {},
       [](ConnectFlowRuns&, BackendOptions&) {},
       std::nullopt,
       {connecting, status, disconnected},
       ConnectionPhase::Idle},
      {"both API hosts closed: the cached list",
       {"DE"},
       [](ConnectFlowRuns& t, BackendOptions& o) {
         t.cache_record("DE", {"a"});
         // With no server to answer, the cached record is the only source of a host.
         o.base_urls = {test::unreachable_base_url(), test::unreachable_base_url()};
       },
       std::nullopt,
       {connecting, status, connected("DE", "a")},
       ConnectionPhase::Connected},
      {"an attempt past its limit moves on",
       {"DE"},
       [](ConnectFlowRuns& t, BackendOptions& o) {
         t.a_->script(connect_path("DE"), {connect_reply({"slow-1", "slow-2"})});
         // A probe needs 1s but an attempt may last 100ms, so each of the two servers runs into
         // the limit and the flow has to move on by itself.
         o.mock.probe_time = 1s;
         o.timings.attempt = 100ms;
       },
       std::nullopt,
       {connecting, status, notice(toast::TryingNext{}), notice(toast::AllFailed{}), disconnected},
       ConnectionPhase::Idle},
      {"a code that names no cache file is fetched and not written",
       {"../x"},
       [](ConnectFlowRuns& t, BackendOptions&) {
         // The slash of the code is percent-encoded in the query while the dots stay. The fetch
         // still works, although the code gives no cache file name.
         t.a_->script("/v1/connect?country=..%2Fx", {connect_reply({"z"})});
       },
       std::nullopt,
       {connecting, status, connected("../x", "z")},
       ConnectionPhase::Connected},
  };
  for (const auto& c : cases) {
    run(c);
  }
  // An attempt cut off by its limit is not logged as a failure reported by the server, but the
  // next server is still tried.
  EXPECT_FALSE(capture.contains("quorvanet::backend", "server slow-1 failed"));
  EXPECT_TRUE(capture.contains("quorvanet::backend", "trying server 2/2 slow-2 (DE)"));
  EXPECT_FALSE(capture.contains("quorvanet::backend", "connect(NL)"));
  // The last case began with an emptied directory and connected, so any file here would be a
  // record stored for "../x".
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache_.path()),
                          std::filesystem::directory_iterator()),
            0);
}

// The mock, with its preparation answered as the test says.
class PreparingController final : public test::ForwardingController {
 public:
  // An empty answer stands for a preparation that ends without a result.
  PreparingController(std::shared_ptr<VpnController> inner, std::optional<PrepareOutcome> answer)
      : ForwardingController(std::move(inner)), answer_(std::move(answer)) {}

  PrepareReceiver prepare() const override {
    auto [sender, receiver] = async::Oneshot<PrepareOutcome>::channel();
    // With no answer, the sender is destroyed unused when this method returns, and the flow sees
    // the wait as cancelled. With one, a copy is sent, so prepare() can be called again.
    if (answer_) {
      std::move(sender).send(*answer_);
    }
    // The explicit move is needed: a name from a structured binding is not moved from implicitly
    // on return.
    return std::move(receiver);
  }

 private:
  std::optional<PrepareOutcome> answer_;
};

TEST_F(ConnectFlow, APrepareFailureSendsTheStateBeforeTheNotice) {
  struct Case {
    const char* name;
    std::optional<PrepareOutcome> answer;
    ToastKind want;
  };
  const std::vector<Case> cases = {
      {"denied", std::unexpected(PrepareError{PrepareError::Denied{}}), toast::AdminDenied{}},
      {"failed", std::unexpected(PrepareError{PrepareError::Failed{"launch helper: gone"}}),
       toast::ConnectFailed{"launch helper: gone"}},
      {"no answer", std::nullopt, toast::ConnectFailed{"cancelled"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mock = std::make_shared<MockVpnController>(io.get_executor(), options.mock);
    auto calls = std::make_shared<test::CallLog>();
    ContextRig rig(io, options, std::nullopt,
                   std::make_shared<test::RecordingController>(
                       std::make_shared<PreparingController>(mock, c.answer), calls));
    auto flow = [&]() -> asio::awaitable<bool> {
      std::vector<std::string> countries{"DE"};
      co_await connect_flow(rig.ctx, std::move(countries), engine::RoutingSpec());
      co_return true;
    };
    ASSERT_TRUE(qn::test::run_task(io, flow()).has_value());
    // Read without the traffic filter: a failed preparation sends neither a service status nor
    // totals, and the idle state comes before the notice that explains it.
    EXPECT_TRUE(rig.tap.expect_events({connecting, disconnected, notice(c.want)}, 1s));
    EXPECT_TRUE(rig.tap.expect_quiet(0ms));
    // The flow ends before it subscribes or starts a server, yet it still tells the controller to
    // disconnect.
    EXPECT_EQ(calls->calls(), (std::vector<std::string>{"prepare", "disconnect"}));
    EXPECT_EQ(rig.ctx->phase.load(), ConnectionPhase::Idle);
  }
}

TEST_F(ConnectFlow, ConnectDisconnectsFirstOnlyWhileNotConnected) {
  a_->script(connect_path("DE"), {connect_reply({"a"})});
  // Long enough for the second Connect to arrive while the first is still probing.
  options.mock.probe_time = 400ms;
  start_idle();
  // This call may come later than the start events; waiting for it keeps the count of five below
  // exact.
  ASSERT_TRUE(controller_calls->wait_for_calls(1));  // the usage watcher's subscribe

  send(command::Connect{{"DE"}, {}});
  ASSERT_TRUE(tap.expect_events({connecting, status}, test::event_wait, flow_events));
  // disconnect, prepare, subscribe, connect a
  ASSERT_TRUE(controller_calls->wait_for_calls(5));
  const std::size_t seen = controller_calls->calls().size();
  send(command::Connect{{"DE"}, {}});
  // The replaced flow leaves no event of its own: no disconnected state comes between the two
  // connecting states.
  ASSERT_TRUE(
      tap.expect_events({connecting, status, connected("DE", "a")}, test::event_wait, flow_events));
  const auto while_connecting = calls_after(seen);
  ASSERT_FALSE(while_connecting.empty());
  EXPECT_EQ(while_connecting.front(), "disconnect");

  const std::size_t connected_seen = controller_calls->calls().size();
  send(command::Connect{{"DE"}, {}});
  ASSERT_TRUE(
      tap.expect_events({connecting, status, connected("DE", "a")}, test::event_wait, flow_events));
  const auto while_connected = calls_after(connected_seen);
  ASSERT_FALSE(while_connected.empty());
  // With a tunnel already up, the new flow goes straight to prepare, so the tunnel is not taken
  // down first.
  EXPECT_EQ(while_connected.front(), "prepare");
}

// A connect record carries its account's node credentials: after a sign-out, the
// next account's first connect starts with a record of its own, never the cached one.
TEST_F(ConnectFlow, TheNextAccountConnectsWithItsOwnNodesOnly) {
  // Replies are used in order: the first account's fetch gets node-of-a and the second account's
  // gets node-of-b.
  a_->script(connect_path("DE"), {connect_reply({"node-of-a"}), connect_reply({"node-of-b"})});
  start_idle("tok-a");
  send(command::Connect{{"DE"}, {}});
  ASSERT_TRUE(tap.expect_events({connecting, status, connected("DE", "node-of-a")},
                                test::event_wait, flow_events));
  // Makes sure there is a record to delete; without it the check after the sign-out would prove
  // nothing.
  ASSERT_TRUE(cached("DE"));
  send(command::Disconnect{});
  ASSERT_TRUE(tap.expect_events({disconnected}, test::event_wait, flow_events));

  // An empty SetToken is the sign-out.
  send(command::SetToken{});
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The file is removed on the back end's thread and this test takes no event for it, so it polls,
  // for 5s at most.
  while (cached("DE") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(cached("DE"));
  send(command::SetToken{"tok-b"});
  const std::size_t seen = controller_calls->calls().size();
  send(command::Connect{{"DE"}, {}});
  EXPECT_TRUE(tap.expect_events({connecting, status, connected("DE", "node-of-b")},
                                test::event_wait, flow_events));
  const auto calls = calls_after(seen);
  EXPECT_EQ(std::ranges::count(calls, std::string("connect node-of-a")), 0);
  EXPECT_EQ(std::ranges::count(calls, std::string("connect node-of-b")), 1);
}

// A connect record that comes back after its account signed out starts no tunnel
// and is not kept for the next account.
TEST_F(ConnectFlow, ARecordThatAnswersAfterTheSignOutIsNeitherUsedNorKept) {
  // Holding back the reply leaves time to sign out while the request is still open.
  a_->script(connect_path("DE"), {connect_reply({"node-of-a"}).delay_head(800ms)});
  const std::size_t before = requests_for("DE");
  start_idle("tok-a");
  send(command::Connect{{"DE"}, {}});
  ASSERT_TRUE(tap.expect_events({connecting, status}, test::event_wait, flow_events));
  const auto deadline = std::chrono::steady_clock::now() + test::event_wait;
  // Waits until the server has the request. A sign-out sent earlier could end the flow before it
  // fetched, and the late reply would go untested.
  while (requests_for("DE") == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(requests_for("DE"), before);
  send(command::SetToken{});
  EXPECT_TRUE(tap.expect_events({disconnected}, test::event_wait, flow_events));
  EXPECT_TRUE(tap.expect_quiet(300ms, flow_events));
  EXPECT_FALSE(cached("DE"));
  const auto calls = controller_calls->calls();
  EXPECT_EQ(std::ranges::count(calls, std::string("connect node-of-a")), 0);
}

// Answers every prepare at once and reports each start connected, off the back
// end's strand, then runs `after_connected` there.
class ScriptedController final : public test::IdleController {
 public:
  ScriptedController(asio::any_io_executor executor, std::function<void()> after_connected)
      : executor_(std::move(executor)), after_connected_(std::move(after_connected)) {}

  PrepareReceiver prepare() const override {
    auto [sender, receiver] = async::Oneshot<PrepareOutcome>::channel();
    std::move(sender).send(PrepareOutcome());
    return std::move(receiver);
  }
  void connect(engine::StartParams) const override {
    // The handler holds its own copies of the sender and the callback, so it does not reach back
    // into the controller when it runs.
    asio::post(executor_, [events = events, then = after_connected_] {
      events.send(controller_event::State(helper::TunnelState::Connected, "up"));
      then();
    });
  }

 private:
  asio::any_io_executor executor_;
  std::function<void()> after_connected_;
};

// Runs `body` on `strand` after `turns` turns of it.
void after_turns(const asio::strand<asio::any_io_executor>& strand, int turns,
                 std::function<void()> body) {
  // Each post goes behind the work already queued on the strand. With turns at 3, the first two
  // turns only post again and the third runs the body, so other handlers can run in between.
  asio::post(strand, [strand, turns, body = std::move(body)]() mutable {
    if (turns <= 1) {
      body();
    } else {
      after_turns(strand, turns - 1, std::move(body));
    }
  });
}

// The user's Disconnect lands a given number of strand turns after the tunnel
// came up: from before the flow has taken the connected state to after it has
// reported it. One turn is the moment after the wait completed and before the
// flow resumed, which only the abort check after the wait catches.
TEST_F(ConnectFlow, NoConnectedStateAfterADisconnect) {
  a_->script(connect_path("DE"), {connect_reply({"a"})});
  // The controller's callback needs the context and the context needs the controller, so the
  // callback refers to this variable, which is filled in once the rig exists.
  std::shared_ptr<BackendContext> ctx;
  int turns = 0;
  auto controller = std::make_shared<ScriptedController>(io.get_executor(), [&] {
    after_turns(ctx->strand, turns, [&] { handle_command(ctx, command::Disconnect{}); });
  });
  ContextRig rig(io, options, std::nullopt, controller);
  ctx = rig.ctx;
  for (turns = 1; turns <= 8; ++turns) {
    SCOPED_TRACE(turns);
    // Makes each round fetch the record again, so that the rounds differ only in the number of
    // turns.
    std::filesystem::remove(cache_path("connect-DE.json"));
    asio::post(ctx->strand, [&] { handle_command(ctx, command::Connect{{"DE"}, {}}); });
    // An io_context that has run out of work stays stopped, and without this the next run_for
    // would return at once.
    io.restart();
    // Returns early once no work is left; the 10s only bound a round that hangs.
    io.run_for(10s);
    std::vector<BackendEvent> got;
    while (auto e = rig.tap.next(0ms, flow_events)) {
      got.push_back(std::move(*e));
    }
    ASSERT_FALSE(got.empty());
    // A connected state may come earlier, depending on the turn, but the last event must be the
    // disconnected one and it must be sent once.
    EXPECT_EQ(got.back(), disconnected) << test::event_text(got.back());
    EXPECT_EQ(std::count(got.begin(), got.end(), disconnected), 1);
    EXPECT_EQ(ctx->phase.load(), ConnectionPhase::Idle);
  }
}

// Connected and failed back to back, as a tunnel lost while it comes up: the
// attempt fails, whichever of the flow and the usage watcher takes them first.
TEST_F(ConnectFlow, ATunnelLostAsItComesUpIsAFailedAttempt) {
  a_->script(connect_path("DE"), {connect_reply({"a"})});
  // The callback sends through the controller that is still being built, so it goes through this
  // variable, set right after.
  std::shared_ptr<const test::IdleController> self;
  auto controller = std::make_shared<ScriptedController>(io.get_executor(), [&] {
    // Sent directly after the Connected event from the same handler, so both states may be waiting
    // before a receiver looks at the first.
    self->events.send(controller_event::State(helper::TunnelState::Failed, "lost"));
  });
  self = controller;
  ContextRig rig(io, options, std::nullopt, controller);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove(cache_path("connect-DE.json"));
    // A watcher of the round's own: one left waiting would keep the io_context busy.
    auto watcher = spawn_task(*rig.ctx, usage_watcher(rig.ctx, controller->subscribe()));
    auto flow = [&]() -> asio::awaitable<bool> {
      std::vector<std::string> countries{"DE"};
      co_await connect_flow(rig.ctx, std::move(countries), engine::RoutingSpec());
      watcher.abort();
      co_return true;
    };
    ASSERT_TRUE(qn::test::run_task(io, flow()).has_value());
    // The same events whichever receiver ran first: no connected state, no second disconnected
    // one, and the failure reported as that of an ordinary attempt.
    EXPECT_TRUE(rig.tap.expect_events(
        {connecting, status, notice(toast::AllFailed{}), disconnected}, 1s, flow_events));
    EXPECT_TRUE(rig.tap.expect_quiet(0ms, flow_events));
    EXPECT_EQ(rig.ctx->phase.load(), ConnectionPhase::Idle);
  }
  // The reason given with the Failed state is carried through to the log.
  EXPECT_TRUE(capture.contains("quorvanet::backend", "server a failed: Some(\"lost\")"));
}

TEST_F(ConnectFlow, AHelperThatExitsAtOnceFailsThePreparation) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "the helper is launched without pkexec only as root";
  }
  // Without this variable the helper-backed controller is chosen instead of the mock.
  env.erase("QUORVANET_MOCK");
  env["QUORVANET_NO_SERVICE"] = "1";
  // Exits at once with status 1, which is the status the expected notice quotes.
  options.helper_program = "/bin/false";
  start_idle();

  send(command::Connect{{"DE"}, {}});
  EXPECT_TRUE(
      tap.expect_events({connecting, disconnected,
                         notice(toast::ConnectFailed{"tunnel helper exited early (status 1)"})},
                        test::event_wait, flow_events));
}

}  // namespace
}  // namespace qn::backend
