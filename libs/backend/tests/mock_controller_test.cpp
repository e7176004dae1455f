/*
 * Exercises the mock controller and the small helpers around it: list splitting, error texts and
 * rate conversion. The controller tests subscribe first, then connect, and compare the events that
 * arrive with the expected session: Probing, then Connected or Failed, then a run of Stats. Short
 * probe and tick times keep them quick, and the environment and random source are passed in so
 * that the outcome is fixed. A session has to be ended with disconnect, or its timers would keep
 * the io_context busy.
 */
#include "backend/mock_controller.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "base/async/timeout.hpp"
#include "base/log_capture.hpp"
#include "tests/fixtures/run_task.hpp"

namespace qn::backend {
namespace {

using namespace std::chrono_literals;
using helper::TunnelState;
using State = controller_event::State;
using Stats = controller_event::Stats;

TEST(SplitCommaList, TrimsDropsEmptyPiecesAndKeepsOrder) {
  EXPECT_EQ(split_comma_list(" nl-1.example ,\tde-2.example, ,*"),
            (std::vector<std::string>{"nl-1.example", "de-2.example", "*"}));
  // U+00A0 and U+3000 are spaces outside ASCII, so trimming has to work on characters and not on
  // single bytes.
  EXPECT_EQ(split_comma_list("\u00a0a\u3000,b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(split_comma_list("").empty());
  EXPECT_TRUE(split_comma_list(" , ,").empty());
}

TEST(PrepareError, DebugForms) {
  EXPECT_EQ(debug_text(PrepareError{PrepareError::Denied{}}), "Denied");
  EXPECT_EQ(debug_text(PrepareError{PrepareError::Failed{"write \"x\": gone\n"}}),
            "Failed(\"write \\\"x\\\": gone\\n\")");
}

TEST(MbitToBytes, TruncatesIntoU64) {
  // 20 Mbit is 20,000,000 bits, and divided by 8 that is 2,500,000 bytes. The cases below cover a
  // fraction of a byte, which is cut to 0, a negative rate, and a value beyond 64 bits, for which
  // a plain cast would be undefined and the maximum is expected.
  EXPECT_EQ(mbit_to_bytes_per_second(20), 2'500'000u);
  EXPECT_EQ(mbit_to_bytes_per_second(0.0000011), 0u);
  EXPECT_EQ(mbit_to_bytes_per_second(-3), 0u);
  EXPECT_EQ(mbit_to_bytes_per_second(1e300), UINT64_MAX);
}

// Events for `wait` at most, stopping after `count`.
asio::awaitable<std::vector<ControllerEvent>> collect(EventReceiver& rx, std::size_t count,
                                                      std::chrono::milliseconds wait) {
  std::vector<ControllerEvent> got;
  // The deadline is set once, so `wait` limits the whole collection and not each event.
  const auto deadline = async::SteadyClock::now() + wait;
  while (got.size() < count) {
    auto next = co_await async::with_deadline(rx.recv(), deadline);
    // The outer value is empty when the deadline passes; the inner one is an error when the
    // receiver lagged or the channel closed. Either ends the collection with what has arrived so
    // far, so callers check the size.
    if (!next || !*next) {
      break;
    }
    got.push_back(std::move(**next));
  }
  co_return got;
}

// The events, then a disconnect so that the session ends and the test's
// io_context runs out of work.
asio::awaitable<std::vector<ControllerEvent>> collect_then_stop(const MockVpnController& mock,
                                                                EventReceiver& rx,
                                                                std::size_t count,
                                                                std::chrono::milliseconds wait) {
  auto got = co_await collect(rx, count, wait);
  mock.disconnect();
  co_return got;
}

engine::StartParams node(std::string server) {
  engine::StartParams params;
  params.server = std::move(server);
  params.sni = "sni.example";
  return params;
}

// The options keep a pointer to the environment, so the caller's object must outlive the mock.
MockOptions fast(const Environment& environment) {
  MockOptions options;
  options.probe_time = 60ms;
  options.tick = 20ms;
  options.environment = &environment;
  return options;
}

TEST(MockController, FailListDecidesWhichServersFail) {
  struct Case {
    const char* name;
    std::optional<std::string> fail;
    const char* server;
    bool fails;
  };
  // The padded list with an empty piece shows that names are trimmed before an exact,
  // case-sensitive comparison. The last value contains a star but is not valid UTF-8, so it is
  // ignored and nothing fails.
  const Case cases[] = {
      {"unset", std::nullopt, "nl-1.example", false},
      {"star fails every server", "*", "nl-1.example", true},
      {"listed first", " nl-1.example , ,de-2.example ", "nl-1.example", true},
      {"listed second", " nl-1.example , ,de-2.example ", "de-2.example", true},
      {"case matters", " nl-1.example , ,de-2.example ", "NL-1.example", false},
      {"not valid UTF-8", "\xff*", "nl-1.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MapEnvironment::Vars vars;
    // Leaving the variable out is a different case from setting it to an empty value.
    if (c.fail) {
      vars.emplace("QUORVANET_MOCK_FAIL", *c.fail);
    }
    const MapEnvironment environment(vars);
    asio::io_context io;
    MockVpnController mock(io.get_executor(), fast(environment));
    auto rx = mock.subscribe();
    mock.connect(node(c.server));
    auto got = qn::test::run_task(io, collect_then_stop(mock, rx, 2, 2000ms));
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0], ControllerEvent(State(TunnelState::Probing, std::nullopt)));
    EXPECT_EQ((*got)[1], c.fails
                             ? ControllerEvent(State(TunnelState::Failed, "probe failed (mock)"))
                             : ControllerEvent(State(TunnelState::Connected, std::nullopt)));
  }
}

TEST(MockController, StatsStayInBoundsAndTotalsGrowByTheRates) {
  const MapEnvironment environment;
  auto options = fast(environment);
  // The walk pushed to both ends: up for a while, then down.
  int draws = 0;
  // The first 39 draws are close to 1 and push the rates up to their ceiling; from the 40th on
  // they are 0 and pull them down to the floor.
  options.uniform = [&draws] { return ++draws < 40 ? 0.999 : 0.0; };
  asio::io_context io;
  MockVpnController mock(io.get_executor(), options);
  auto rx = mock.subscribe();
  mock.connect(node("nl-1.example"));
  // 62 events are the two state changes followed by 60 Stats, which is why the loop below starts
  // at index 2.
  auto got = qn::test::run_task(io, collect_then_stop(mock, rx, 62, 10'000ms));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 62u);
  std::uint64_t rx_total = 0;
  std::uint64_t tx_total = 0;
  bool saw_max = false;
  bool saw_min = false;
  for (std::size_t i = 2; i < got->size(); ++i) {
    const auto& stats = std::get<Stats>((*got)[i]);
    // One Mbit/s is 125,000 bytes per second, so the download bounds are 20 and 95 Mbit/s and the
    // upload bounds 6 and 28.
    EXPECT_GE(stats.rx_bps, 2'500'000u);
    EXPECT_LE(stats.rx_bps, 11'875'000u);
    EXPECT_GE(stats.tx_bps, 750'000u);
    EXPECT_LE(stats.tx_bps, 3'500'000u);
    rx_total += stats.rx_bps;
    tx_total += stats.tx_bps;
    // Each event adds its full rate to the total, whatever the length of the tick.
    EXPECT_EQ(stats.rx_bytes, rx_total);
    EXPECT_EQ(stats.tx_bytes, tx_total);
    saw_max = saw_max || stats.rx_bps == 11'875'000u;
    saw_min = saw_min || stats.rx_bps == 2'500'000u;
  }
  EXPECT_TRUE(saw_max);
  EXPECT_TRUE(saw_min);
}

TEST(MockController, DisconnectOrANewConnectEndsTheSessionSilently) {
  const MapEnvironment environment;
  asio::io_context io;
  MockVpnController mock(io.get_executor(), fast(environment));
  auto rx = mock.subscribe();
  auto scenario = [&]() -> asio::awaitable<std::vector<ControllerEvent>> {
    mock.connect(node("a.example"));
    co_await async::sleep_for(30ms);  // half the probe
    mock.disconnect();
    // The first probe would have ended 60 ms after its start. If the disconnect had not cancelled
    // it, a Connected event would appear between Stopped and the next Probing.
    co_await async::sleep_for(120ms);  // past the first session's wake-up
    mock.connect(node("b.example"));
    co_await async::sleep_for(30ms);
    // Replaces b in the middle of its probe. No Stopped event is expected for b, only a new
    // Probing for c.
    mock.connect(node("c.example"));
    co_return co_await collect_then_stop(mock, rx, 6, 400ms);
  };
  auto got = qn::test::run_task(io, scenario());
  ASSERT_TRUE(got);
  ASSERT_GE(got->size(), 6u);
  const ControllerEvent probing = State(TunnelState::Probing, std::nullopt);
  EXPECT_EQ((*got)[0], probing);
  EXPECT_EQ((*got)[1], ControllerEvent(State(TunnelState::Stopped, std::nullopt)));
  EXPECT_EQ((*got)[2], probing);  // b
  EXPECT_EQ((*got)[3], probing);  // c
  EXPECT_EQ((*got)[4], ControllerEvent(State(TunnelState::Connected, std::nullopt)));
  EXPECT_TRUE(std::holds_alternative<Stats>((*got)[5]));  // only c's
}

TEST(MockController, PrepareSucceedsAtOncePingGivesNoneAndALaggingReceiverLearnsTheGap) {
  const MapEnvironment environment;
  asio::io_context io;
  MockVpnController mock(io.get_executor(), fast(environment));
  EXPECT_FALSE(mock.ping({"a:443"}));
  auto rx = mock.subscribe();
  // Each disconnect sends an event even without a session. The receiver reads none of the 70 and
  // is told it skipped 6, so 64 were kept; after that notice it carries on with the oldest one
  // kept.
  for (int i = 0; i < 70; ++i) {
    mock.disconnect();
  }
  auto scenario = [&]() -> asio::awaitable<bool> {
    auto prepared = co_await mock.prepare().recv();
    auto first = co_await rx.recv();
    auto second = co_await rx.recv();
    co_return prepared&&* prepared && !first &&
        first.error().kind == async::BroadcastError::Kind::Lagged && first.error().skipped == 6 &&
        second.has_value();
  };
  auto ok = qn::test::run_task(io, scenario());
  ASSERT_TRUE(ok);
  EXPECT_TRUE(*ok);
}

TEST(MockController, RoutingHotSwapLogLine) {
  const MapEnvironment environment;
  asio::io_context io;
  MockVpnController mock(io.get_executor(), fast(environment));
  // The capture has to exist before update_routing is called, since the log line is the only
  // effect checked here. Suffixes and networks appear as counts, the geoip codes as a list in
  // their given order.
  log::Capture capture;
  engine::RoutingSpec routing;
  routing.direct_suffixes = {"ru", "su"};
  routing.direct_cidrs = {"10.0.0.0/8"};
  routing.direct_geoip = {"RU", "BY"};
  routing.adblock = true;
  mock.update_routing(routing);
  EXPECT_TRUE(capture.contains(
      "quorvanet::vpn",
      "mock vpn: routing hot-swap (2 suffixes, 1 cidrs, geoip [\"RU\", \"BY\"], adblock true)"));
}

}  // namespace
}  // namespace qn::backend
