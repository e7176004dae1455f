// The App without a window: its start-up over channels the test holds, the
// helpers screens share, screen entry, the window-size check and the exit hook.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "backend/tunnel_side.hpp"
#include "base/log_capture.hpp"
#include "gui/shell/app.hpp"
#include "tests/app_rig.hpp"
#include "tests/country_lists.hpp"

namespace quorvanet::gui {
namespace {

namespace cmd = qn::backend::command;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qn::backend::BackendCommand;
using qn::backend::BackendEvent;
using qn::backend::BackendHandle;
using test::country;
using test::StartRig;

// The rig stands in for the back end: it records the settings each start hands over and the
// commands sent. The config's lower-case "de" must reach the routing command as "DE".
TEST(AppStart, StartsTheBackEndWithTheSettingsAndSendsTheFirstCommandsInOrder) {
  StartRig rig;
  rig.write_config("token = \"tok\"\nhome_country = \"de\"\nuse_service = false\n");
  // This flag is global to the process. It is set to the opposite of the file's value, so the
  // false found below can only come from the start.
  qn::backend::USE_SERVICE.store(true);
  App app = rig.start();

  ASSERT_EQ(rig.started.size(), 1u);
  EXPECT_EQ(rig.started[0].token, "tok");
  EXPECT_EQ(rig.started[0].language, "ru");  // from LANG
  // The file written above has no device id, so the start has to make one and give the back end
  // the same value that the App's config holds.
  ASSERT_TRUE(rig.started[0].device_id);
  EXPECT_EQ(rig.started[0].device_id, app.config.device_id);
  EXPECT_TRUE(rig.started[0].environment_handed_on);
  EXPECT_FALSE(qn::backend::USE_SERVICE.load());
  EXPECT_EQ(rig.sent(), (std::vector<BackendCommand>{cmd::RefreshCountries{}, cmd::RefreshAccount{},
                                                     cmd::CheckUpdate{},
                                                     cmd::RefreshRoutingList{"DE", false}}));
  // The new device id was saved once; a second start keeps it and saves nothing.
  const auto saved = rig.config_text();
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find(*app.config.device_id), std::string::npos);
  // The added comment line would not survive a rewrite from the parsed settings, so finding it
  // afterwards shows that the second start left the file alone.
  rig.write_config(*saved + "# untouched\n");
  App again = rig.start();
  EXPECT_EQ(again.config.device_id, app.config.device_id);
  EXPECT_EQ(rig.config_text(), *saved + "# untouched\n");
  // Puts the global flag back to true for the tests that run later in this process.
  qn::backend::USE_SERVICE.store(true);
}

// A settings file that did not read is the user's: the first save keeps it beside,
// byte for byte and private, before the defaults replace it; a sign-out removes it.
TEST(AppStart, ASettingsFileThatDidNotReadIsKeptBesideBeforeTheFirstSave) {
  // One settings file per case. The field kept tells whether a .bad copy is expected, and the loop
  // branches on it.
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> older;  // a config.toml.bad already there
    bool kept;
  };
  // Two good keys stand before one of the wrong type. The single bad value makes the whole file
  // count as not read, so the token and email are not carried over either.
  const std::string bad = "token = \"tok\"\nemail = \"me@example.com\"\nadblock = \"yes\"\n";
  const Case cases[] = {
      {"a wrong-typed key", bad, std::nullopt, true},
      {"over an older copy", bad, "older\n", true},
      {"not UTF-8", "email = \"caf\xe9\"\n", std::nullopt, true},
      {"a file that reads", "email = \"me@example.com\"\n", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartRig rig;
    rig.write_config(c.text);
    // The suffix is added to the full file name, giving config.toml.bad in the same directory.
    const fs::path kept = rig.config_path().string() + ".bad";
    if (c.older) {
      std::ofstream(kept) << *c.older;
    }
    // The capture has to exist before the start, because the "kept as" line is logged while the
    // App is being made.
    qn::log::Capture capture;
    App app = rig.start();  // saves the new device id

    // Fetches the captured lines anew on each call, so the same lambda can be used again after a
    // later save.
    auto count = [&](std::string_view text) {
      return std::ranges::count_if(capture.lines(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
      });
    };
    // A file that reads is saved over with no copy and no log line, and the remaining checks do
    // not apply to it.
    if (!c.kept) {
      EXPECT_FALSE(fs::exists(kept));
      EXPECT_EQ(count("kept as"), 0);
      continue;
    }
    // Read as binary so that the lone 0xe9 byte compares unchanged. In the case with an older
    // copy, this equality also shows that "older" was replaced.
    std::ifstream in(kept, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text);
    // The mask drops everything but the permission bits, which must then be read and write for the
    // owner alone, 0600.
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(count("config.toml did not read; kept as " + kept.string()), 1);
    // The new file must equal the defaults plus the fresh device id, which is the one value the
    // start adds.
    store::Config defaults;
    defaults.device_id = app.config.device_id;
    EXPECT_EQ(rig.config_text(), store::config_text(defaults));

    // Later saves go over the new file only.
    app.save_config();
    // The count is still 1 after a second save. Another copy made here would overwrite the user's
    // file with the App's own defaults.
    EXPECT_EQ(count("kept as"), 1);
    EXPECT_TRUE(fs::exists(kept));
    // The event waits in the channel until handle_backend_events applies it, and the sign-out then
    // removes the copy.
    rig.send_event(qn::backend::event::SignedOut{});
    app.handle_backend_events();
    EXPECT_FALSE(fs::exists(kept));
  }
}

// The start reads config.toml once: the shell takes what the start read.
TEST(AppStart, TakesTheSettingsTheStartRead) {
  StartRig rig;
  // The wrong type makes this file fail to read, so a read leaves a trace in the log that can be
  // looked for.
  rig.write_config("adblock = \"yes\"\n");
  entry::LaunchValues launch;
  // This read takes place before the capture exists, so its own messages are not seen. An
  // "unreadable" line in the capture would mean that the start had read the file again.
  launch.settings = store::Config::load_file(rig.environment());
  qn::log::Capture capture;
  App app = rig.start(launch);
  EXPECT_TRUE(capture.contains("quorvanet::store", "kept as"));
  EXPECT_FALSE(capture.contains("quorvanet::store", "unreadable"));
}

// Covers both forms of the screenshot launch. With false there is no back end at all, with true
// one is started, and in neither case may the settings file change.
TEST(AppStart, ScreenshotModeReadsWritesAndStartsNothing) {
  StartRig rig;
  rig.write_config("token = \"tok\"\nlanguage = \"en\"\nuse_service = false\n");
  // The text is taken before both starts and compared after the second, so one check at the end
  // covers them together.
  const auto before = rig.config_text();
  App still = rig.start(test::screenshot_launch("home", false));
  EXPECT_TRUE(rig.started.empty());
  EXPECT_FALSE(still.backend);
  // The file was not read: the sample's settings stand on the defaults.
  EXPECT_NE(still.config.token, "tok");
  EXPECT_FALSE(still.config.language);
  EXPECT_TRUE(still.config.use_service);
  EXPECT_EQ(still.lang, Lang::Ru);               // so its language did not count
  EXPECT_TRUE(qn::backend::USE_SERVICE.load());  // the defaults' use_service
  still.send(cmd::Disconnect{});                 // dropped without a back end

  // The live form does start the back end, and it needs a device id for that, but the id must not
  // be saved.
  App live = rig.start(test::screenshot_launch("home", true));
  ASSERT_EQ(rig.started.size(), 1u);
  EXPECT_TRUE(live.config.device_id);  // made in memory only
  EXPECT_EQ(rig.config_text(), before);
}

// The order is the launch option, then a stored "ru" or "en" in exactly that spelling, then LANG.
// A stored "EN" is not recognised, so the Russian LANG decides.
TEST(AppStart, LanguageChoice) {
  struct Case {
    const char* name;
    std::optional<Lang> option;
    const char* stored;  // the config's language line, or none
    Lang want;           // LANG is Russian
  };
  const Case cases[] = {
      {"option wins over the setting", Lang::En, "ru", Lang::En},
      {"setting ru", std::nullopt, "ru", Lang::Ru},
      {"setting en", std::nullopt, "en", Lang::En},
      {"upper case falls through", std::nullopt, "EN", Lang::Ru},
      {"another language falls through", std::nullopt, "de", Lang::Ru},
      {"empty falls through", std::nullopt, "", Lang::Ru},
      {"no setting", std::nullopt, nullptr, Lang::Ru},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartRig rig;
    // A null stored value writes no file, which is a different case from a stored empty string.
    if (c.stored) {
      rig.write_config(fmt::format("language = \"{}\"\n", c.stored));
    }
    entry::LaunchValues launch;
    launch.lang = c.option;
    EXPECT_EQ(rig.start(launch).lang, c.want);
  }
}

// Builds up the choice step by step. The selection "NL" stays in the config throughout, and only
// the list and the default around it change what is returned.
TEST(AppHelpers, CurrentCountry) {
  StartRig rig;
  App app = rig.start(test::screenshot_launch("home", true));
  EXPECT_EQ(app.current_country(), std::nullopt);
  app.config.selected_country = "NL";
  EXPECT_EQ(app.current_country(), "NL");  // an empty list allows any
  app.countries = {country("DE"), country("FI")};
  EXPECT_EQ(app.current_country(), "DE");  // not listed: the list's first
  // An explicit default goes before the first entry of the list, so the answer moves from DE to SE
  // although the list holds just DE and FI.
  app.default_country = "SE";
  EXPECT_EQ(app.current_country(), "SE");  // the default, even unlisted
  // Once the list holds NL, the selection made earlier counts again and beats the default.
  app.countries.push_back(country("NL"));
  EXPECT_EQ(app.current_country(), "NL");
}

// The plan slug decides only while there is no status. Matching is case-sensitive, and "premium"
// may carry a suffix where "trial" may not: "premium-yearly" passes and "trial-x" fails.
TEST(AppHelpers, PremiumAndTimeLeft) {
  StartRig rig;
  App app = rig.start(test::screenshot_launch("home", true));
  struct Case {
    const char* slug;
    bool premium;
  };
  const Case cases[] = {{"trial", true},          {"ultimate", true}, {"premium", true},
                        {"premium-yearly", true}, {"Premium", false}, {"trial-x", false},
                        {"free", false}};
  app.user.emplace().plan.emplace();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slug);
    app.user->plan->slug = c.slug;
    EXPECT_EQ(app.is_premium(), c.premium);
  }
  app.user->plan->slug = "ultimate";
  app.user->plan->time_left = "3 days";
  EXPECT_EQ(app.time_left(), "3 days");
  // The two values fall back differently. A status that is present settles premium by itself, even
  // against the slug "ultimate", while a time left that it does not give is still taken from the
  // plan.
  app.status.emplace();  // not premium, no time left: wins over the plan
  EXPECT_FALSE(app.is_premium());
  EXPECT_EQ(app.time_left(), "3 days");
  // An empty string counts as given: it hides the plan's "3 days" and is reported as no time left.
  app.status->plan_time_left = "";
  EXPECT_EQ(app.time_left(), std::nullopt);
  app.status->plan_time_left = "5 days";
  EXPECT_EQ(app.time_left(), "5 days");
}

// Builds a plan with just a slug and the ids of its payment methods, in the order given. The
// arguments are taken by value, so their strings can be moved into the plan.
qn::api::Plan plan_with(std::string slug, std::vector<std::string> methods) {
  qn::api::Plan plan;
  plan.slug = std::move(slug);
  for (auto& id : methods) {
    qn::api::PaymentMethod method;
    method.id = std::move(id);
    plan.payment_methods.push_back(std::move(method));
  }
  return plan;
}

// Goes through the three situations start_trial can meet: plans not loaded, plans loaded, and a
// checkout already running.
TEST(AppHelpers, StartTrial) {
  StartRig rig;
  App app = rig.start();
  // sent() hands over the commands collected so far and empties the record. This call drops those
  // of the start, so the next check sees only what start_trial sends.
  rig.sent();
  app.start_trial();  // plans not loaded: the Payment screen (region from LANG)
  EXPECT_EQ(app.screen, Screen(screen::Payment{}));
  EXPECT_EQ(rig.sent(), (std::vector<BackendCommand>{cmd::LoadPlans{"RU"}}));

  // "basic" has no trial method and is passed over. "pro" is the first plan that offers one, so
  // "max" is not reached, and the method's place inside the plan does not matter.
  app.payment.plans = loadable::Loaded<std::vector<qn::api::Plan>>{
      {plan_with("basic", {"web"}), plan_with("pro", {"web", "trial"}),
       plan_with("max", {"trial"})}};
  app.payment.payment_error = "old";
  app.start_trial();
  EXPECT_EQ(app.payment.payment_error, std::nullopt);
  EXPECT_EQ(rig.sent(), (std::vector<BackendCommand>{cmd::Checkout{"pro", "trial", "RU"}}));

  // A pending method means that a checkout awaits its answer, and a second one must not be sent on
  // top of it.
  app.payment.pending_method = "web";  // a checkout in flight
  app.start_trial();
  EXPECT_TRUE(rig.sent().empty());
}

// Enters the screens one after another and reads the commands each entry sends. The rig's clock
// stands still unless it is advanced, so the hour's limit can be tested to the second.
TEST(AppScreens, OnEnterLoads) {
  StartRig rig;
  App app = rig.start();
  rig.sent();
  app.open_screen(screen::Servers{});
  rig.clock->advance(3599s);
  app.open_screen(screen::Servers{});  // within the hour
  EXPECT_EQ(rig.sent(), (std::vector<BackendCommand>{cmd::PingServers{false}}));
  // Marks the first server test as finished. With 3599 s + 2 s = 3601 s gone by since it was sent,
  // the next entry may start another.
  app.ping_running = false;
  rig.clock->advance(2s);
  app.open_screen(screen::Servers{});
  EXPECT_EQ(rig.sent(), (std::vector<BackendCommand>{cmd::PingServers{false}}));
  rig.clock->advance(3601s);
  app.open_screen(screen::Servers{});  // old, but a test still runs
  EXPECT_TRUE(rig.sent().empty());

  // The shown ticket's slug is compared with the one being opened. The same slug keeps its content
  // on screen, while another slug must not show the old ticket, so the detail goes to Loading.
  qn::api::TicketDetailResponse shown;
  shown.ticket.slug = "t-1";
  app.support.ticket_detail = loadable::Loaded<qn::api::TicketDetailResponse>{shown};
  app.open_screen(screen::Ticket{"t-1"});
  EXPECT_TRUE(is_loaded(app.support.ticket_detail));  // kept while refreshed
  app.open_screen(screen::Ticket{"t-2"});
  EXPECT_TRUE(std::holds_alternative<loadable::Loading>(app.support.ticket_detail));
  EXPECT_EQ(app.screen, Screen(screen::Ticket{"t-2"}));
  EXPECT_EQ(rig.sent(),
            (std::vector<BackendCommand>{cmd::OpenTicket{"t-1"}, cmd::OpenTicket{"t-2"}}));

  // An empty list that is Loaded differs from one never loaded. Entering Payment asks for the
  // plans again but leaves the loaded state in place meanwhile.
  app.payment.plans = loadable::Loaded<std::vector<qn::api::Plan>>{};
  app.payment.payment_needs_google = true;
  app.open_screen(screen::Payment{});
  EXPECT_TRUE(is_loaded(app.payment.plans));
  EXPECT_FALSE(app.payment.payment_needs_google);
  // A removal waiting for confirmation is dropped on entry, so an old question about device 7 does
  // not come back with the screen.
  app.devices.confirm_remove = 7;
  app.open_screen(screen::Devices{});
  EXPECT_EQ(app.devices.confirm_remove, std::nullopt);
  app.open_screen(screen::Account{});
  app.open_screen(screen::Support{});
  app.open_screen(screen::Route{});
  // The record was last read before Payment was opened, so this one list covers the five entries
  // since then, in order.
  EXPECT_EQ(rig.sent(), (std::vector<BackendCommand>{cmd::LoadPlans{"RU"}, cmd::LoadDevices{},
                                                     cmd::RefreshAccount{}, cmd::LoadReferrals{},
                                                     cmd::LoadTickets{}}));
}

// The clock is moved to each side of the limit: at exactly 2 s nothing is saved, and a check after
// more than 2 s saves, provided the window is not maximized.
TEST(AppWindow, SizeIsSavedAtMostEveryTwoSecondsAndNeverMaximized) {
  StartRig rig;
  rig.write_config("window = [960.0, 600.0]\n");
  App app = rig.start();
  app.check_window_size(false, 1000.4F, 700.6F);
  EXPECT_EQ(app.config.window, (store::WindowSize{960, 600}));  // not yet 2 s
  rig.clock->advance(2s);
  app.check_window_size(false, 1000.4F, 700.6F);
  EXPECT_EQ(app.config.window, (store::WindowSize{960, 600}));  // exactly 2 s is not more
  rig.clock->advance(1ms);
  app.check_window_size(true, 2560, 1600);
  EXPECT_EQ(app.config.window, (store::WindowSize{960, 600}));  // maximized
  // Another 2001 ms go by, so this check is due whether or not the maximized one restarted the
  // interval.
  rig.clock->advance(2001ms);
  app.check_window_size(false, 1000.4F, 700.6F);
  // Sizes are rounded to the nearest whole number: 1000.4 becomes 1000 and 700.6 becomes 701. The
  // file still spells them as floats, hence the search for "1000.0".
  EXPECT_EQ(app.config.window, (store::WindowSize{1000, 701}));
  EXPECT_NE(rig.config_text()->find("1000.0"), std::string::npos);
}

// Connecting counts as well as Connected: an attempt under way when the program ends also has to
// be stopped, so both states send one command.
TEST(AppExit, DisconnectsUnlessDisconnected) {
  const ConnectionState states[] = {connection::Disconnected{}, connection::Connecting{},
                                    connection::Connected{"DE", "1.2.3.4", {}}};
  for (const auto& state : states) {
    SCOPED_TRACE(state.index());
    StartRig rig;
    App app = rig.start();
    rig.sent();
    // The state is set directly, with no events or commands, so the one command counted below
    // comes from on_exit.
    app.connection = state;
    app.on_exit();
    const bool sends = !std::holds_alternative<connection::Disconnected>(state);
    EXPECT_EQ(rig.sent().size(), sends ? 1u : 0u);
  }
}

// Two events are queued and handled by a single call. Nothing may be left in the channel
// afterwards, otherwise a frame could be drawn from a state that is already out of date.
TEST(AppEvents, DrainedBeforeAnythingIsDrawn) {
  StartRig rig;
  App app = rig.start();
  rig.send_event(qn::backend::event::PingBusy{true});
  rig.send_event(qn::backend::event::SignedOut{});
  app.handle_backend_events();
  EXPECT_FALSE(app.backend->try_recv());
}

}  // namespace
}  // namespace quorvanet::gui
