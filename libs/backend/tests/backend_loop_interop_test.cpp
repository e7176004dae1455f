/*
 * Runs the whole back end on its own thread and checks how it starts, serves commands and stops. A
 * test prepares usage.json, the service program or the environment, calls start(), sends commands,
 * and reads events from the tap in the order they were sent; the controller's call log and the
 * saved usage.json show the effects that send no event. Tests that loop over cases call stop() and
 * then TearDown() by hand, so that the same fixture can start again.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "backend/backend_thread.hpp"
#include "base/file.hpp"
#include "store/cache.hpp"
#include "support/backend_harness.hpp"

namespace qn::backend {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class BackendLoop : public test::BackendTest {};

// Day and month match fresh_usage(), so the start has no rollover to apply and the stored counters
// are expected back unchanged.
api::Usage stored_usage() {
  api::Usage u;
  u.today_down = 10;
  u.today_up = 2;
  u.month_down = 100;
  u.month_up = 20;
  u.total_down = 1000;
  u.total_up = 200;
  u.day = 19844;
  u.month = 2024 * 12 + 5;
  return u;
}

// No counters yet, on the test clock's day: the loaded record is rolled at start.
api::Usage fresh_usage() {
  api::Usage u;
  u.day = 19844;
  u.month = 2024 * 12 + 5;
  return u;
}

// No tunnel runs in these tests, so the four figures beside the usage record stay zero.
event::UsageTotals totals(const api::Usage& usage) { return event::UsageTotals{usage, 0, 0, 0, 0}; }

TEST_F(BackendLoop, StartEventsComeBeforeCommandsQueuedMeanwhile) {
  struct Case {
    const char* name;
    std::optional<std::string> usage_file;  // none: no usage.json
    bool service_installed;
    api::Usage want_usage;
  };
  const Case cases[] = {
      {"stored counters", api::serialize_usage(stored_usage()), false, stored_usage()},
      {"no usage.json", std::nullopt, false, fresh_usage()},
      {"unreadable usage.json", "{\"today_down\":", false, fresh_usage()},
      {"service installed", std::nullopt, true, fresh_usage()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case saved its counters here when it handled Disconnect; left in place, they
    // would be loaded as this case's start.
    fs::remove(cache_path("usage.json"));
    if (c.usage_file) {
      cache_.write("usage.json", *c.usage_file);
    }
    fs::remove(options.service_program);
    if (c.service_installed) {
      // An empty file is enough: the case expects the service to be reported as installed from the
      // program's presence alone.
      runtime_.write(options.service_program.filename().string(), "");
    }
    // The tap counts redraws across all cases, so each case compares the difference.
    const std::size_t redraws_before = tap.redraws();
    start();
    // Queued before the loop serves anything.
    send(command::Disconnect{});
    send(command::CancelBrowserSignIn{});
    send(command::CancelPaymentWait{});

    EXPECT_TRUE(tap.expect_events({
        totals(c.want_usage),
        event::ServiceStatus{std::nullopt, c.service_installed, false},
        event::ConnectionState{connection::Disconnected{}},
        totals(c.want_usage),
        event::PaymentWait{std::nullopt},
    }));
    // Three commands but only three events after the two start events: Disconnect gives a state
    // and totals, CancelPaymentWait gives one, and CancelBrowserSignIn with no sign-in pending
    // gives none.
    EXPECT_TRUE(tap.expect_quiet(100ms));
    EXPECT_EQ(tap.redraws() - redraws_before, 5u);
    // The idle Disconnect still reached the controller and saved the counters.
    EXPECT_EQ(controller_calls->calls(), (std::vector<std::string>{"subscribe", "disconnect"}));
    EXPECT_EQ(store::read_cache<api::Usage>(cache_.path(), "usage.json"), c.want_usage);

    ASSERT_TRUE(stop());
    TearDown();
    // A new log for the next case, which compares the complete list of calls.
    controller_calls = std::make_shared<test::CallLog>();
  }
}

TEST_F(BackendLoop, QuorvanetMockChoosesTheController) {
  struct Case {
    const char* name;
    std::optional<std::string> mock;
    std::string want;
  };
  const Case cases[] = {
      {"empty value", "", "mock"},
      {"any value", "1", "mock"},
      {"unset", std::nullopt, "helper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Erased first so that the "unset" case does not inherit the value of the case before it; an
    // empty value still counts as set.
    env.erase("QUORVANET_MOCK");
    if (c.mock) {
      env["QUORVANET_MOCK"] = *c.mock;
    }
    controller_calls = std::make_shared<test::CallLog>();
    start();
    ASSERT_TRUE(tap.next().has_value());  // the controller is chosen before any event
    EXPECT_EQ(controller_calls->kind(), c.want);
    ASSERT_TRUE(stop());
    EXPECT_EQ(controller_calls->calls(),
              (std::vector<std::string>{"subscribe", "disconnect", "shutdown"}));
    TearDown();
  }
}

TEST_F(BackendLoop, CloseAndWaitShutsDownInOrder) {
  // Whether usage.json existed when the controller was shut down: it is saved only
  // after the pause that follows.
  std::optional<bool> saved_at_shutdown;
  controller_calls->on_call([&](const std::string& call) {
    if (call == "shutdown") {
      saved_at_shutdown = fs::exists(cache_path("usage.json"));
    }
  });
  start();
  // Taking the start events first proves the loop is running, so the calls checked below come from
  // the stop.
  ASSERT_TRUE(
      tap.expect_events({totals(fresh_usage()), event::ServiceStatus{std::nullopt, false, false}}));

  ASSERT_TRUE(stop());
  EXPECT_EQ(controller_calls->calls(),
            (std::vector<std::string>{"subscribe", "disconnect", "shutdown"}));
  // Compared as an optional: if shutdown was never called the value is empty, and the check fails
  // too.
  EXPECT_EQ(saved_at_shutdown, false);
  EXPECT_EQ(store::read_cache<api::Usage>(cache_.path(), "usage.json"), fresh_usage());
  EXPECT_TRUE(tap.expect_quiet(0ms));
  // The back end is gone: a command is dropped without a word.
  send(command::Disconnect{});
  EXPECT_TRUE(tap.expect_quiet(50ms));
}

TEST_F(BackendLoop, StartsAndStopsAgainAndAgain) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    start();
    send(command::Disconnect{});
    // Each round loads the record the last one saved; no traffic was counted, so it still equals
    // the fresh one.
    EXPECT_TRUE(tap.expect_events(
        {totals(fresh_usage()), event::ServiceStatus{std::nullopt, false, false},
         event::ConnectionState{connection::Disconnected{}}, totals(fresh_usage())}));
    ASSERT_TRUE(stop());
    TearDown();
  }
}

}  // namespace
}  // namespace qn::backend
