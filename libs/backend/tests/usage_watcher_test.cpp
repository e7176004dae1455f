/*
 * Runs the usage watcher on an io_context in a second thread and checks the events it emits, the
 * phase it leaves and the file it saves. The tests drive it through step, which sets the phase,
 * sends events and returns once they are handled, so the checks need no sleeps. The wall clock is
 * fixed, and the tests advance the monotonic clock by hand to reach the save interval.
 */
#include "backend/usage_watcher.hpp"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "store/cache.hpp"
#include "support/backend_harness.hpp"
#include "tests/fixtures/process.hpp"

namespace qn::backend {
namespace {

using namespace std::chrono_literals;
using helper::TunnelState;
using State = controller_event::State;
using Stats = controller_event::Stats;

// 2024-05-01: the day and month of the harness's fixed clock.
constexpr std::int64_t day = test::fixed_unix_time / 86400;
constexpr std::int64_t month = 2024 * 12 + 5;

class UsageWatcher : public ::testing::Test {
 protected:
  UsageWatcher() {
    BackendOptions options;
    options.cache_dir = cache_.path();
    options.clock = std::make_shared<FixedClock>(
        std::chrono::system_clock::time_point(std::chrono::seconds(test::fixed_unix_time)));
    options.monotonic_clock = clock_;
    // The first test advances the clock by exactly this much and then by 1ms more, so the two must
    // change together.
    options.timings.usage_save = 10s;
    options.base_urls = {test::unreachable_base_url()};
    auto controller = std::make_shared<test::IdleController>();
    // The rig takes over the shared_ptr on the next line; this plain pointer stays behind for
    // sending events.
    controller_ = controller.get();
    rig_.emplace(io_, std::move(options), std::nullopt, std::move(controller));
    auto& ctx = rig_->ctx;
    // Stamped with the fixed clock's own day and month, so no period change clears the counters
    // and 7, 70 and 700 remain the base that totals() adds to. It is set before the thread starts,
    // so nothing else is using it yet.
    ctx->usage.record = api::Usage{
        .today_down = 7, .month_down = 70, .total_down = 700, .day = day, .month = month};
    // The subscription is made here, before the first step can send, so no event is missed.
    spawn_task(*ctx, usage_watcher(ctx, ctx->controller->subscribe()));
    runner_ = std::thread([this] { io_.run(); });
  }
  ~UsageWatcher() override {
    // The watcher holds the context, which holds the broadcast: it never sees it
    // close, so it goes with the io_context.
    work_.reset();
    // Makes run() return although the watcher is still waiting. The join must follow before the
    // members go, because destroying a joinable std::thread ends the process.
    io_.stop();
    runner_.join();
  }

  // Sets the phase and feeds the events on the watcher's strand, then waits until
  // the watcher has taken them: a wake-up is posted to the strand, and the watcher
  // drains what is queued in that one turn, before the barrier runs.
  void step(ConnectionPhase phase, std::vector<ControllerEvent> events) {
    on_strand([&] {
      // Set in the same strand turn as the sends, so the watcher cannot meet these events under
      // the old phase.
      rig_->ctx->phase.store(phase);
      for (const auto& e : events) {
        controller_->events.send(e);
      }
    });
    on_strand([] {});
  }
  // Runs body on the strand and blocks until it is done, which is why captures by reference are
  // fine. Calling it from the io thread would wait forever, as that thread is the one that has to
  // run the body.
  void on_strand(const std::function<void()>& body) {
    std::promise<void> done;
    asio::post(rig_->ctx->strand, [&] {
      body();
      done.set_value();
    });
    done.get_future().wait();
  }
  // The last three values match what report() sends; down is the traffic counted on top of the
  // starting record.
  event::UsageTotals totals(std::uint64_t down, std::uint64_t session_rx) const {
    return event::UsageTotals{api::Usage{.today_down = 7 + down,
                                         .month_down = 70 + down,
                                         .total_down = 700 + down,
                                         .day = day,
                                         .month = month},
                              session_rx, 0, 5, 6};
  }
  std::optional<api::Usage> saved() const {
    return store::read_cache<api::Usage>(cache_.path(), "usage.json");
  }
  test::EventTap& tap() { return rig_->tap; }

  // Members are destroyed from the last to the first: the rig goes before the io_context it was
  // built on, and the directory goes last.
  qn::test::TempDir cache_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::optional<test::ContextRig> rig_;
  test::IdleController* controller_ = nullptr;
  std::thread runner_;
};

Stats report(std::uint64_t rx) { return Stats(rx, 0, 5, 6); }

TEST_F(UsageWatcher, CountsOnlyWhileConnectedAndSavesAfterTheInterval) {
  // These reports are neither counted nor kept as a base: the first connected report of 1000 later
  // counts in full, not as 900.
  step(ConnectionPhase::Idle, {report(100)});
  step(ConnectionPhase::Connecting, {report(100)});
  EXPECT_TRUE(tap().expect_quiet(0ms));

  // The tunnel's counter restarts at the third report.
  step(ConnectionPhase::Connected, {report(1000), report(1500), report(200)});
  EXPECT_TRUE(tap().expect_events({totals(1000, 1000), totals(1500, 1500), totals(1700, 200)}));
  EXPECT_FALSE(saved().has_value());

  clock_->advance(10s);  // not more than the interval yet
  // An equal total adds nothing but still sends an event.
  step(ConnectionPhase::Connected, {report(200)});
  EXPECT_TRUE(tap().expect_events({totals(1700, 200)}));
  EXPECT_FALSE(saved().has_value());

  // With 10.001 seconds gone, the report of 300 saves 1800. The 1900 from the report right behind
  // it is not written.
  clock_->advance(1ms);
  step(ConnectionPhase::Connected, {report(300), report(400)});
  EXPECT_TRUE(tap().expect_events({totals(1800, 300), totals(1900, 400)}));
  EXPECT_EQ(saved(), totals(1800, 300).usage);  // the next save waits another interval
}

TEST_F(UsageWatcher, ALostTunnelIsReportedOnlyWhileConnected) {
  step(ConnectionPhase::Connecting, {State(TunnelState::Failed, "probe failed")});
  step(ConnectionPhase::Connected,
       {State(TunnelState::Stopped, std::nullopt), State(TunnelState::Probing, std::nullopt),
        State(TunnelState::Connected, std::nullopt)});
  EXPECT_TRUE(tap().expect_quiet(0ms));

  // Saves at once, without the clock having moved.
  step(ConnectionPhase::Connected, {State(TunnelState::Failed, "tunnel service exited")});
  EXPECT_TRUE(tap().expect_events({event::ConnectionState{connection::Disconnected{}},
                                   event::Notice{toast::ConnectFailed{"tunnel service exited"}}}));
  EXPECT_EQ(rig_->ctx->phase.load(), ConnectionPhase::Idle);
  EXPECT_EQ(saved(), totals(0, 0).usage);

  // The phase has to be set again because the failure before put it back to Idle. A missing detail
  // becomes an empty text.
  step(ConnectionPhase::Connected, {State(TunnelState::Failed, std::nullopt)});
  EXPECT_TRUE(tap().expect_events({event::ConnectionState{connection::Disconnected{}},
                                   event::Notice{toast::ConnectFailed{""}}}));
}

}  // namespace
}  // namespace qn::backend
