// Screenshot mode without a window: the sample records and state, the screen
// names, the capture step with its exit rules, and the test sign-in.

#include "gui/shell/screenshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fixtures/sample_language.hpp"
#include "fixtures/sample_records.hpp"
#include "fixtures/sample_server.hpp"
#include "gui/shell/app.hpp"
#include "tests/app_rig.hpp"

namespace quorvanet::gui {
namespace {

namespace cmd = qn::backend::command;
using namespace std::chrono_literals;
using test::screenshot_launch;
using test::StartRig;

bool has_method(const qn::api::Plan& plan, std::string_view id) {
  return std::ranges::any_of(plan.payment_methods,
                             [&](const qn::api::PaymentMethod& m) { return m.id == id; });
}

TEST(SampleRecords, EveryFixtureReadsWithTheFiguresThePicturesNeed) {
  const auto r = fixtures::sample_records();

  // The sizes are asserted where later lines index into the list, so a short fixture stops the
  // test instead of reading past the end.
  ASSERT_EQ(r.countries.countries.size(), 10u);
  EXPECT_EQ(r.countries.default_country, "DE");
  EXPECT_EQ(std::ranges::count_if(r.countries.countries, &qn::api::Country::is_premium), 2);
  std::set<std::string> codes;
  for (const auto& c : r.countries.countries) {
    EXPECT_TRUE(c.server_count >= 1 && c.server_count <= 3) << c.country;
    codes.insert(c.country);
  }

  // One latency per country, and every signal level lit: under 80, 150, 250 and above.
  const auto* latencies = r.latencies.get<qn::json::Object>();
  // The latencies are untyped JSON, so the object and each number are checked for their type
  // before they are dereferenced.
  ASSERT_TRUE(latencies);
  std::set<std::string> timed;
  std::set<int> levels;
  for (const auto& [code, ms] : *latencies) {
    ASSERT_TRUE(ms.get<std::uint64_t>()) << code;
    const auto value = *ms.get<std::uint64_t>();
    EXPECT_TRUE(value >= 20 && value <= 255) << code;
    // The upper bounds are exclusive: 79 gives level 0, 80 gives 1, 150 gives 2 and 250 gives 3.
    // Four different levels in the set mean that each one occurs.
    levels.insert(value < 80 ? 0 : value < 150 ? 1 : value < 250 ? 2 : 3);
    timed.insert(code);
  }
  // Comparing the two sets catches a country without a latency as well as a latency for a country
  // that isn't listed.
  EXPECT_EQ(timed, codes);
  EXPECT_EQ(levels.size(), 4u);

  EXPECT_TRUE(r.user.plan && r.user.plan->time_left && r.user.plan->expires_at);
  EXPECT_TRUE(r.user.email && r.user.email->ends_with(".example"));
  EXPECT_TRUE(r.status.is_active && r.status.is_premium && r.status.plan_expires_at);
  EXPECT_EQ(r.status.trial_message, "");

  ASSERT_EQ(r.plans.plans.size(), 4u);
  const std::uint32_t days[] = {30, 90, 180, 365};
  // Starts below zero so that the first plan may save nothing: a missing save_pct counts as 0, and
  // 0 is greater than -1. From then on each plan has to save strictly more than the one before it.
  std::int64_t saved_before = -1;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& plan = r.plans.plans[i];
    SCOPED_TRACE(plan.slug);
    EXPECT_EQ(plan.duration_days, days[i]);
    EXPECT_EQ(plan.currency, "RUB");
    EXPECT_GT(plan.save_pct.value_or(0), saved_before);
    saved_before = plan.save_pct.value_or(0);
    for (const char* id : {"card", "sbp", "crypto"}) {
      EXPECT_TRUE(has_method(plan, id)) << id;
    }
    // The comparison works both ways: the first plan must offer these two methods and the other
    // three must not.
    EXPECT_EQ(has_method(plan, "trial"), i == 0);
    EXPECT_EQ(has_method(plan, "apple_iap"), i == 0);
  }
  ASSERT_TRUE(find_trial_offer(r.plans.plans));
  // The offer has to lead to the one plan that was just found to have the trial method.
  EXPECT_EQ(find_trial_offer(r.plans.plans)->first, r.plans.plans[0].slug);

  ASSERT_EQ(r.tickets.tickets.size(), 3u);
  std::set<std::string> statuses;
  std::set<std::string> categories;
  for (const auto& t : r.tickets.tickets) {
    statuses.insert(t.status);
    categories.insert(t.category);
  }
  // A set drops repeats, so three tickets with three different statuses means one ticket of each.
  EXPECT_EQ(statuses, (std::set<std::string>{"answered", "open", "closed"}));
  EXPECT_EQ(categories.size(), 3u);
  // The opened ticket is the first of the list, with equal fields, so the list and the detail
  // picture agree.
  EXPECT_EQ(r.ticket_detail.ticket, r.tickets.tickets[0]);
  EXPECT_EQ(r.ticket_detail.messages.size(), 2u);

  EXPECT_FALSE(r.referral.code.empty());
  EXPECT_NE(r.referral.link.find(".example/"), std::string::npos);
  EXPECT_NE(r.referral.telegram_link.find(".example/"), std::string::npos);

  EXPECT_EQ(r.devices.limit, 5);
  EXPECT_FALSE(r.devices.enforced);
  ASSERT_EQ(r.devices.devices.size(), 4u);
  std::vector<std::int64_t> seen;
  for (const auto& d : r.devices.devices) {
    seen.push_back(d.seen_ago);
  }
  // The list order is part of the check: devices run from the one seen most recently to the one
  // seen longest ago.
  EXPECT_EQ(seen, (std::vector<std::int64_t>{30, 3'600, 259'200, 17'280'000}));
  EXPECT_TRUE(r.devices.devices.front().current);
  EXPECT_FALSE(r.devices.devices.back().active);
  // Together with the check on the first device, this makes it the only current one.
  EXPECT_EQ(std::ranges::count_if(r.devices.devices, &qn::api::DeviceInfo::current), 1);

  EXPECT_EQ(r.usage.today_down, 1'040'000'000u);
  EXPECT_EQ(r.usage.today_up, 200'000'000u);
  EXPECT_EQ(r.usage.month_down, 32'100'000'000u);
  EXPECT_EQ(r.usage.month_up, 6'600'000'000u);
  EXPECT_EQ(r.usage.total_down, 348'200'000'000u);
  EXPECT_EQ(r.usage.total_up, 64'700'000'000u);
}

TEST(SampleRecords, LanguageTablesReplaceTheServiceWordedTexts) {
  const auto original = fixtures::sample_records();
  // Each language works on its own copy, because apply_sample_language changes the records in
  // place.
  auto english = original;
  fixtures::apply_sample_language(english, Lang::En);
  auto russian = original;
  fixtures::apply_sample_language(russian, Lang::Ru);

  // English keeps the plan's texts and shortens three labels; Russian replaces both.
  EXPECT_EQ(english.user, original.user);
  EXPECT_EQ(english.status, original.status);
  EXPECT_NE(russian.user.plan->name, original.user.plan->name);
  EXPECT_NE(russian.user.plan->time_left, original.user.plan->time_left);
  // The time left is stored in two places, the plan and the status, and both have to change to the
  // same text.
  EXPECT_EQ(russian.status.plan_time_left, russian.user.plan->time_left);
  for (const auto* records : {&english, &russian}) {
    for (std::size_t p = 0; p < original.plans.plans.size(); ++p) {
      const auto& before = original.plans.plans[p].payment_methods;
      const auto& after = records->plans.plans[p].payment_methods;
      int relabelled = 0;
      for (std::size_t m = 0; m < before.size(); ++m) {
        const bool ordinary =
            before[m].id == "card" || before[m].id == "sbp" || before[m].id == "crypto";
        // Only the three ordinary methods are counted, so a plan passes when all three labels
        // changed. The first plan also has "trial" and "apple_iap", and a new label there wouldn't
        // add to the sum.
        relabelled += ordinary && after[m].label != before[m].label;
        // Methods are matched by position, so the ids must keep their order for the label
        // comparison to mean anything.
        EXPECT_EQ(after[m].id, before[m].id);
      }
      EXPECT_EQ(relabelled, 3);
    }
  }
  int new_subtitles = 0;
  for (std::size_t m = 0; m < 3; ++m) {
    // Covers the first three methods of the first plan, in Russian. Exactly one of the three
    // subtitles stays as it was.
    new_subtitles += russian.plans.plans[0].payment_methods[m].subtitle !=
                     original.plans.plans[0].payment_methods[m].subtitle;
  }
  EXPECT_EQ(new_subtitles, 2);
}

TEST(SampleState, FillsTheAppAndConnectsOnlyWhenAsked) {
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected);
    StartRig rig;
    // Moves the clock beyond the 1458 seconds that the sample connection has lasted, so its start
    // doesn't fall before the clock's first reading.
    rig.clock->advance(10'000s);
    auto launch = screenshot_launch("home");
    launch.state_connected = connected;
    App app = rig.start(launch);

    EXPECT_TRUE(rig.started.empty());
    EXPECT_EQ(app.countries.size(), 10u);
    EXPECT_EQ(app.latencies.size(), 10u);
    EXPECT_EQ(app.latencies.at("JP"), 255u);
    EXPECT_EQ(app.current_country(), "DE");
    EXPECT_TRUE(app.is_premium());
    EXPECT_TRUE(app.time_left());
    EXPECT_TRUE(is_loaded(app.payment.plans) && is_loaded(app.devices.devices) &&
                is_loaded(app.support.tickets) && is_loaded(app.support.ticket_detail));
    EXPECT_TRUE(app.referral);
    EXPECT_EQ(app.usage.total_up, 64'700'000'000u);
    EXPECT_TRUE(app.config.token && !app.config.token->empty());
    EXPECT_EQ(app.config.recent_countries.size(), 6u);
    EXPECT_EQ(app.config.home_country, "RU");
    EXPECT_EQ(app.config.custom_domains.size(), 3u);
    EXPECT_EQ(app.config.custom_cidrs, (std::vector<std::string>{"10.0.0.0/8", "192.168.0.0/16"}));
    EXPECT_TRUE(app.config.adblock);
    EXPECT_FALSE(app.config.device_id);
    if (connected) {
      // The start is reckoned back from the rig's clock, which makes the connection 24 minutes 18
      // seconds old. The clock moves only when told to, so the times can be compared exactly.
      const connection::Connected want{"DE", std::string(fixtures::sample_server_address),
                                       rig.clock->now() - 1458s};
      EXPECT_EQ(app.connection, ConnectionState(want));
      EXPECT_EQ(app.rate_down, 7'875'000u);
      EXPECT_EQ(app.rate_up, 1'825'000u);
    } else {
      EXPECT_EQ(app.connection, ConnectionState(connection::Disconnected{}));
      EXPECT_EQ(app.rate_down, 0u);
    }
  }
}

TEST(SampleState, ScreenNames) {
  struct Case {
    const char* name;
    Screen screen;
    // The defaults describe an ordinary screen of a signed-in user, and a row spells out values
    // only as far as the last one that differs. The "login-code" row reads: no token, no picker,
    // bypass on, not registering, code mode on.
    bool token = true;
    bool picker = false;
    bool bypass = true;
    bool register_mode = false;
    bool code_mode = false;
  };
  // An unknown or empty name opens the home screen instead of failing. The three sign-in names
  // also keep the home screen: what sets them apart is the missing token and the mode of the login
  // form.
  const Case cases[] = {
      {"home", screen::Home{}},
      {"Home", screen::Home{}},
      {"x", screen::Home{}},
      {"", screen::Home{}},
      {"servers", screen::Servers{}},
      {"account", screen::Account{}},
      {"payment", screen::Payment{}},
      {"redeem", screen::Redeem{}},
      {"devices", screen::Devices{}},
      {"support", screen::Support{}},
      {"bypass", screen::Bypass{}},
      {"settings", screen::Settings{}},
      {"newticket", screen::NewTicket{}},
      {"route", screen::Route{}},
      {"ticket", screen::Ticket{"qv-1042"}},
      {"picker", screen::Route{}, true, true},
      {"route-all", screen::Route{}, true, false, false},
      {"login", screen::Home{}, false},
      {"register", screen::Home{}, false, false, true, true},
      {"login-code", screen::Home{}, false, false, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartRig rig;
    App app = rig.start(screenshot_launch(c.name));
    EXPECT_EQ(app.screen, c.screen);
    EXPECT_EQ(app.config.token.has_value(), c.token);
    // An empty query and no query are different states: the empty string is an open picker with
    // nothing typed, nullopt is a closed one.
    EXPECT_EQ(app.picker_query, c.picker ? std::optional<std::string>("") : std::nullopt);
    EXPECT_EQ(app.config.bypass_enabled, c.bypass);
    EXPECT_EQ(app.login.register_mode, c.register_mode);
    EXPECT_EQ(app.login.code_mode, c.code_mode);
  }
  // Live mode starts from the defaults whatever the name.
  StartRig rig;
  // The second argument asks for live mode, in which no sample records are loaded.
  App live = rig.start(screenshot_launch("login", true));
  EXPECT_EQ(live.screen, Screen(screen::Home{}));
  EXPECT_FALSE(live.config.token);
  EXPECT_TRUE(live.countries.empty());
  EXPECT_FALSE(is_loaded(live.payment.plans));
}

TEST(CaptureStep, WhenTheImageIsAskedForAndWhenTheWaitEnds) {
  struct Case {
    std::uint64_t frame;
    bool requested;
    bool live;
    bool signing_in;
    // The first flag asks for the image at this frame, the second ends the wait.
    CaptureStep want;
  };
  // A sample picture is asked for at frame 12, a live one from frame 30 but not while a sign-in is
  // pending. The live limit is a threshold, not an exact match: a sign-in that has answered by
  // frame 251 still gets its picture. Frame 400 goes on waiting and 401 gives up, even with the
  // sign-in still open.
  const Case cases[] = {
      {11, false, false, false, {false, false}}, {12, false, false, false, {true, false}},
      {13, true, false, false, {false, false}},  // asked once only
      {12, false, false, true, {true, false}},   // a sample picture has no sign-in
      {29, false, true, false, {false, false}},  {30, false, true, false, {true, false}},
      {30, false, true, true, {false, false}},   {250, false, true, true, {false, false}},
      {251, false, true, false, {true, false}},  // once the sign-in has answered
      {400, true, false, false, {false, false}}, {401, true, false, false, {false, true}},
      {401, false, true, true, {false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.frame << (c.live ? " live" : "") << (c.signing_in ? " signing in" : ""));
    EXPECT_EQ(capture_step(c.frame, c.requested, c.live, c.signing_in), c.want);
  }
}

// A window that takes capture requests and close calls, and nothing else.
class CaptureWindow final : public WindowControl {
 public:
  // Keeps each request in turn, so a second one would show up as an extra entry.
  std::vector<std::filesystem::path> captures;
  // Held back so that a test decides when, and with what result, the capture is answered.
  CaptureDone done;
  bool closed = false;

  bool maximized() const override { return false; }
  void set_maximized(bool) override {}
  void minimize() override {}
  void close() override { closed = true; }
  void raise() override {}
  void begin_move() override {}
  void begin_resize(ResizeEdge) override {}
  void set_cursor(PointerShape) override {}
  void request_redraw() override { ++redraws; }
  void request_redraw_after(std::chrono::milliseconds) override {}
  Instant now() const override { return {}; }
  // Nothing is written to disk, which is why the tests can use a path under /nowhere.
  void capture(std::filesystem::path path, CaptureDone on_done) override {
    captures.push_back(std::move(path));
    done = std::move(on_done);
  }
  // Counts the requests for another frame, one for each step that is still waiting.
  int redraws = 0;
};

TEST(CaptureStep, SavedOrFailedImageClosesTheWindowWithItsStatus) {
  struct Case {
    const char* name;
    qn::Result<void> written;
    std::string out;
    std::string err;
    int status;
  };
  // The failure line gives the cause alone: the context "write /nowhere/.shot.png.tmp" is in the
  // error but not in what is printed.
  const Case cases[] = {
      {"saved", {}, "saved /nowhere/shot.png\n", "", 0},
      {"failed", qn::Result<void>(qn::Error::os(EACCES).context("write /nowhere/.shot.png.tmp")),
       "", "screenshot save failed: Permission denied (os error 13)\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartRig rig;
    App app = rig.start(screenshot_launch("home"));
    CaptureWindow window;
    // Frames count from 1, so the twelfth call is the first that asks for a sample picture. Each
    // call also has to request a redraw, or no further frame would come and the wait could not run
    // out.
    for (int i = 0; i < 12; ++i) {
      app.screenshot_frame(window);
    }
    EXPECT_EQ(window.redraws, 12);
    // Stops the test if no capture was requested, because done is set only by a request.
    ASSERT_EQ(window.captures, (std::vector<std::filesystem::path>{"/nowhere/shot.png"}));
    EXPECT_FALSE(window.closed);
    // Capturing starts just before the answer, so the compared output comes from the callback and
    // not from the frames.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    window.done(c.written);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_TRUE(window.closed);
    EXPECT_EQ(app.exit_status, c.status);
  }
}

TEST(CaptureStep, NoImageBy400FramesEndsWithStatus2) {
  StartRig rig;
  App app = rig.start(screenshot_launch("home"));
  CaptureWindow window;  // never answers the capture
  // The image is requested on the way, at frame 12, and stays unanswered. All 400 calls still
  // leave the window open; the next one is past the limit.
  for (int i = 0; i < 400; ++i) {
    app.screenshot_frame(window);
  }
  EXPECT_FALSE(window.closed);
  testing::internal::CaptureStderr();
  app.screenshot_frame(window);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "screenshot timed out\n");
  EXPECT_TRUE(window.closed);
  // Status 2 sets a timeout apart from a failed save, which ends with 1.
  EXPECT_EQ(app.exit_status, 2);
}

TEST(TestLogin, SplitsAtTheFirstColon) {
  struct Case {
    const char* name;
    // Without a value the variable is left out of the environment altogether, which isn't the same
    // as setting it to an empty string.
    std::optional<std::string> value;
    std::optional<cmd::SignIn> want;
  };
  // Because the first colon splits, a password may contain colons but an address can't: "a:b:c"
  // gives "a" and "b:c". An empty password is still accepted. The byte FF can't occur in UTF-8, so
  // that value is refused although it has a colon.
  const Case cases[] = {
      {"two colons", "a:b:c", cmd::SignIn{"a", "b:c", false}},
      {"empty password", "me@x.example:", cmd::SignIn{"me@x.example", "", false}},
      {"no colon", "ab", std::nullopt},
      {"not UTF-8", "a\xff:b", std::nullopt},
      {"unset", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qn::MapEnvironment::Vars vars;
    if (c.value) {
      vars["QUORVANET_TEST_LOGIN"] = *c.value;
    }
    EXPECT_EQ(test_login(qn::MapEnvironment(vars)), c.want);
  }
}

TEST(TestLogin, SignsInAfterTheFirstCommandsWheneverABackEndRuns) {
  qn::test::TempDir home;
  for (const bool screenshot : {false, true}) {
    SCOPED_TRACE(screenshot ? "live screenshot" : "normal run");
    StartRig rig;
    auto seams = rig.seams();
    // Only the environment is swapped; the other seams stay the rig's, so rig.sent() still sees
    // the commands. HOME points to a temporary directory, which keeps the run away from the
    // settings of the user who runs the test.
    seams.environment = std::make_shared<qn::MapEnvironment>(qn::MapEnvironment::Vars{
        {"HOME", home.path().string()}, {"QUORVANET_TEST_LOGIN", "me@x.example:pw:1"}});
    const auto launch = screenshot ? screenshot_launch("home", true) : entry::LaunchValues{};
    App app = App::create(
        launch, [] {}, seams);
    const auto sent = rig.sent();
    // Four start-up commands come first and the sign-in is last. Asserted because back() on an
    // empty list is undefined.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent.back(), qn::backend::BackendCommand(cmd::SignIn{"me@x.example", "pw:1", false}));
    // The form is filled in and marked busy, the state it has while a sign-in waits for its
    // answer.
    EXPECT_EQ(app.login.email, "me@x.example");
    EXPECT_EQ(app.login.password, "pw:1");
    EXPECT_TRUE(app.login.busy);
  }
  // Sample pictures have no back end to sign in to.
  StartRig rig;
  auto seams = rig.seams();
  seams.environment = std::make_shared<qn::MapEnvironment>(
      qn::MapEnvironment::Vars{{"QUORVANET_TEST_LOGIN", "me@x.example:pw"}});
  App still = App::create(
      screenshot_launch("home"), [] {}, seams);
  // The value is well formed, so the empty form shows that it was left aside and not rejected.
  EXPECT_FALSE(still.login.busy);
  EXPECT_TRUE(still.login.email.empty());
}

}  // namespace
}  // namespace quorvanet::gui
