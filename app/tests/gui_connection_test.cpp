// Starting and stopping a connection through the App: the state of the same frame,
// the commands that reach channels the test holds, and the toasts and screen.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/sample_server.hpp"
#include "gui/shell/app.hpp"
#include "tests/app_rig.hpp"
#include "tests/country_lists.hpp"

namespace quorvanet::gui {
namespace {

namespace cmd = qn::backend::command;
namespace ev = qn::backend::event;
using namespace std::chrono_literals;
using qn::backend::BackendCommand;
using test::StartRig;
using test::toast_texts;

// The commands in a form a table can spell: "connect NL DE", "disconnect", ...
std::vector<std::string> spelled(const std::vector<BackendCommand>& sent) {
  // The order of the commands is kept, since several rows depend on which of them is sent first.
  std::vector<std::string> out;
  for (const auto& command : sent) {
    if (const auto* connect = std::get_if<cmd::Connect>(&command)) {
      std::string line = "connect";
      for (const auto& code : connect->countries) {
        line += " " + code;
      }
      out.push_back(line);
    } else if (std::holds_alternative<cmd::Disconnect>(command)) {
      out.emplace_back("disconnect");
    } else if (std::holds_alternative<cmd::RefreshAccount>(command)) {
      out.emplace_back("refresh account");
    } else if (std::holds_alternative<cmd::LoadPlans>(command)) {
      out.emplace_back("load plans");
    } else {
      // A command without a spelling still takes up an entry, so an unexpected one makes the
      // comparison fail and does not vanish.
      out.emplace_back("other");
    }
  }
  return out;
}

// Sets the plan slug and nothing else. With no status in the App, that slug alone decides on
// premium.
qn::api::User user_on_plan(const char* slug) {
  qn::api::User user;
  user.plan.emplace().slug = slug;
  return user;
}

// A status outranks the plan slug, so the rows use it to force premium on or off.
qn::api::UserStatus status_of(bool premium) {
  qn::api::UserStatus status;
  status.is_premium = premium;
  return status;
}

// These are the English texts, so they match only after the test has switched the App's language
// to English.
const char* const select_toast = "Please select a location first";
const char* const subscription_toast = "An active subscription is required to connect";

// One case of the table: before prepares the App and may be null, action is the user's step, and
// check looks at the App afterwards. The field sent also counts commands that before caused,
// because the record is not emptied between the two.
struct Row {
  const char* name;
  std::function<void(App&)> before;
  std::function<void(App&, StartRig&)> action;
  std::vector<std::string> sent;
  std::function<void(const App&)> check;
};

bool is_disconnected(const App& app) {
  return std::holds_alternative<connection::Disconnected>(app.connection);
}
bool is_connecting(const App& app) {
  return std::holds_alternative<connection::Connecting>(app.connection);
}

// Gives the member function the signature that Row::action needs. The rig is not used.
void toggle(App& app, StartRig&) { app.toggle_connection(); }

// The rows go from choosing the countries, through the premium check, to changes made while a
// connection is up or starting.
std::vector<Row> rows() {
  std::vector<Row> rows;
  rows.push_back({"no list and no selection: a toast and nothing else",
                  nullptr,
                  toggle,
                  {},
                  [](const App& app) {
                    EXPECT_TRUE(is_disconnected(app));
                    EXPECT_EQ(toast_texts(app), std::vector<std::string>{select_toast});
                    EXPECT_EQ(app.screen, Screen{screen::Home{}});
                  }});
  // With no list to check against, the selection is accepted as it is and sent as "NL".
  rows.push_back({"no list: the selected code alone, upper-cased",
                  [](App& app) { app.config.selected_country = "nl"; },
                  toggle,
                  {"connect NL"},
                  [](const App& app) {
                    EXPECT_TRUE(is_connecting(app));
                    EXPECT_TRUE(app.toasts.empty());
                  }});
  // NL is the selection and DE the default. The list then adds FR, skips DE and NL as already
  // taken, and adds PL as the fourth, so SE is cut off.
  rows.push_back({"selected, default, then the list's order, four at most",
                  [](App& app) {
                    app.config.selected_country = "NL";
                    app.default_country = "DE";
                    app.countries = test::listed({"FR", "DE", "NL", "PL", "SE"});
                  },
                  toggle,
                  {"connect NL DE FR PL"},
                  is_connecting});
  // "nl" is not equal to the listed "NL", and no default is set, so the list's first entry leads.
  // The rest follow in list order up to four, which leaves out SE.
  rows.push_back({"a selection the list does not hold exactly gives way to the first",
                  [](App& app) {
                    app.config.selected_country = "nl";
                    app.countries = test::listed({"FR", "DE", "NL", "PL", "SE"});
                  },
                  toggle,
                  {"connect FR DE NL PL"},
                  is_connecting});
  // The default "fi" becomes FI. From the list, the empty entry is dropped, "fi" and "FI" are the
  // same code again, and "se" becomes SE, leaving two.
  rows.push_back({"an unlisted default and lower-case entries collapse into one code",
                  [](App& app) {
                    app.default_country = "fi";
                    app.countries = test::listed({"", "fi", "FI", "se"});
                  },
                  toggle,
                  {"connect FI SE"},
                  is_connecting});
  // The refusal does three things: it asks for fresh account data, opens Payment, whose entry
  // loads the plans, and remembers the wish to connect so that it can be met later.
  rows.push_back({"a profile without premium and no status: refused, waits for premium",
                  [](App& app) {
                    app.config.selected_country = "DE";
                    app.user = user_on_plan("free");
                  },
                  toggle,
                  {"refresh account", "load plans"},
                  [](const App& app) {
                    EXPECT_TRUE(is_disconnected(app));
                    EXPECT_TRUE(app.connect_when_premium);
                    EXPECT_EQ(toast_texts(app), std::vector<std::string>{subscription_toast});
                    EXPECT_EQ(app.screen, Screen{screen::Payment{}});
                  }});
  // The suffix in "premium-month" is accepted, as the check needs only the "premium" part before
  // it.
  rows.push_back({"a premium plan slug without a status connects",
                  [](App& app) {
                    app.config.selected_country = "DE";
                    app.user = user_on_plan("premium-month");
                  },
                  toggle,
                  {"connect DE"},
                  is_connecting});
  // The same slug as in the row above, but the status says no, so the commands are those of a
  // refusal.
  rows.push_back({"the status outranks a premium plan slug",
                  [](App& app) {
                    app.config.selected_country = "DE";
                    app.user = user_on_plan("premium-month");
                    app.status = status_of(false);
                  },
                  toggle,
                  {"refresh account", "load plans"},
                  is_disconnected});
  // The wait for premium has to go as well. If it stayed, premium arriving later would start the
  // connection that the user has just cancelled.
  rows.push_back({"a click while connecting cancels in the same frame",
                  [](App& app) {
                    app.connection = connection::Connecting{};
                    app.connect_when_premium = true;
                  },
                  toggle,
                  {"disconnect"},
                  [](const App& app) {
                    EXPECT_TRUE(is_disconnected(app));
                    EXPECT_FALSE(app.connect_when_premium);
                  }});
  // Premium is needed to connect, not to stop: the status set here would refuse a new connection,
  // yet the disconnect is sent.
  rows.push_back({"a click while connected disconnects, whatever the account",
                  [](App& app) {
                    app.connection = connection::Connected{"DE", "192.0.2.1", app.now()};
                    app.status = status_of(false);
                  },
                  toggle,
                  {"disconnect"},
                  is_disconnected});
  // Starts on the Servers screen so that the return to Home can be seen.
  rows.push_back({"the same country while connected: saved, Home, no command",
                  [](App& app) {
                    app.config.selected_country = "DE";
                    app.connection = connection::Connected{"DE", "192.0.2.1", app.now()};
                    app.screen = screen::Servers{};
                  },
                  [](App& app, StartRig&) { app.select_country("DE"); },
                  {},
                  [](const App& app) {
                    EXPECT_TRUE(std::holds_alternative<connection::Connected>(app.connection));
                    EXPECT_EQ(app.screen, Screen{screen::Home{}});
                  }});
  // FI leads as the new selection and DE follows from the list as the fallback. The one Connect
  // replaces the running tunnel, so the state goes straight to Connecting.
  rows.push_back({"another country while connected: one Connect, no Disconnect",
                  [](App& app) {
                    app.config.selected_country = "DE";
                    app.countries = test::listed({"DE", "FI"});
                    app.connection = connection::Connected{"DE", "192.0.2.1", app.now()};
                    app.status = status_of(true);
                  },
                  [](App& app, StartRig&) { app.select_country("FI"); },
                  {"connect FI DE"},
                  [](const App& app) {
                    EXPECT_TRUE(is_connecting(app));
                    EXPECT_EQ(app.config.selected_country, "FI");
                  }});
  // An attempt for DE is still under way when FI is refused. The disconnect goes out ahead of the
  // refusal's own commands, as otherwise the App would show Payment with the old attempt still
  // running.
  rows.push_back({"a refused reconnect takes the old tunnel down first",
                  [](App& app) {
                    app.config.selected_country = "DE";
                    app.connection = connection::Connecting{};
                    app.status = status_of(false);
                  },
                  [](App& app, StartRig&) { app.select_country("FI"); },
                  {"disconnect", "refresh account", "load plans"},
                  [](const App& app) {
                    EXPECT_TRUE(is_disconnected(app));
                    EXPECT_TRUE(app.connect_when_premium);
                    EXPECT_EQ(app.screen, Screen{screen::Payment{}});
                  }});
  // The status would refuse a connection, but choosing a country while disconnected does not try
  // to connect, so there is no toast and no command.
  rows.push_back({"a first selection while disconnected only selects",
                  [](App& app) { app.status = status_of(false); },
                  [](App& app, StartRig&) { app.select_country("SE"); },
                  {},
                  [](const App& app) {
                    EXPECT_TRUE(is_disconnected(app));
                    EXPECT_EQ(app.config.selected_country, "SE");
                    EXPECT_TRUE(app.toasts.empty());
                  }});
  // The toggle in before is refused and sets the wait, and its two commands count towards the
  // expected list. Status and profile then both report premium, yet there is one Connect, because
  // the first use clears the wait.
  rows.push_back({"premium arriving after a refusal connects by itself, once",
                  [](App& app) {
                    app.config.token = "tok";
                    app.config.selected_country = "DE";
                    app.status = status_of(false);
                    app.toggle_connection();
                  },
                  [](App& app, StartRig& rig) {
                    rig.send_event(ev::UserStatus{status_of(true)});
                    rig.send_event(ev::Profile{user_on_plan("premium")});
                    app.handle_backend_events();
                  },
                  {"refresh account", "load plans", "connect DE"},
                  [](const App& app) {
                    EXPECT_TRUE(is_connecting(app));
                    EXPECT_FALSE(app.connect_when_premium);
                    EXPECT_EQ(app.screen, Screen{screen::Home{}});
                  }});
  return rows;
}

// Each row gets a rig and an App of its own, so no selection, wait or command passes from one row
// to the next.
TEST(ConnectionControl, TogglesAndSelectionsPostWhatTheStateAllows) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    StartRig rig;
    App app = rig.start();
    rig.sent();  // the start-up's own commands
    // The App starts in Russian, taken from LANG, and the toast constants above are in English.
    app.lang = Lang::En;
    // Calling an empty std::function throws, so rows without a preparation are skipped here.
    if (row.before) {
      row.before(app);
    }
    row.action(app, rig);
    EXPECT_EQ(spelled(rig.sent()), row.sent);
    row.check(app);
  }
}

// Each round leaves out one of the two conditions for connecting by itself: the first is
// disconnected but has no wait, the second has the wait but is already connected.
TEST(ConnectionControl, PremiumArrivingWhileConnectedOrWithoutAWaitStartsNothing) {
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected);
    StartRig rig;
    App app = rig.start();
    rig.sent();
    app.config.token = "tok";
    app.config.selected_country = "DE";
    app.connect_when_premium = connected;  // a wait only matters while disconnected
    if (connected) {
      app.connection = connection::Connected{"DE", "192.0.2.1", app.now()};
    }
    // Connecting by itself would move the App to Home, so it starts on Settings, where such a move
    // would show.
    app.screen = screen::Settings{};
    rig.send_event(ev::UserStatus{status_of(true)});
    app.handle_backend_events();
    EXPECT_EQ(spelled(rig.sent()), std::vector<std::string>{});
    EXPECT_EQ(app.screen, Screen{screen::Settings{}});
  }
}

// The list's slug is compared with the home country without regard to case: "de" belongs to "DE"
// and its rules go along, while "fi" does not and its rules stay out.
TEST(ConnectionControl, ConnectCarriesTheRoutingListOnlyForTheHomeCountry) {
  for (const char* slug : {"de", "fi"}) {
    SCOPED_TRACE(slug);
    StartRig rig;
    App app = rig.start();
    rig.sent();
    app.config.selected_country = "DE";
    app.config.home_country = "DE";
    // The user's own domains are not tied to the routing list, so they must be sent in both
    // rounds.
    app.config.custom_domains = {"intranet.example"};
    app.routing_list_slug = slug;
    // One rule of each kind, to show that suffixes and address ranges end up in separate lists.
    // The capitals in "Bank.Example" must come out as lower case.
    app.routing_rules = {{"domain_suffix", "Bank.Example"}, {"ip_cidr", "198.51.100.0/24"}};
    app.toggle_connection();
    const auto sent = rig.sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto& routing = std::get<cmd::Connect>(sent[0]).routing;
    const bool held = std::string_view(slug) == "de";
    const auto& suffixes = routing.direct_suffixes;
    EXPECT_EQ(std::ranges::count(suffixes, "bank.example"), held ? 1 : 0);
    EXPECT_EQ(std::ranges::count(routing.direct_cidrs, "198.51.100.0/24"), held ? 1 : 0);
    // Matches on a part of the name, so the check does not depend on the exact form the domain is
    // sent in. It must appear once, with no double.
    EXPECT_EQ(std::ranges::count_if(
                  suffixes, [](const std::string& s) { return s.find("intranet") != s.npos; }),
              1);
    // The home country itself is sent direct in both rounds, whichever list the App holds.
    EXPECT_EQ(routing.direct_geoip, std::vector<std::string>{"DE"});
    EXPECT_EQ(routing, app.routing_spec());  // what the route and bypass screens send too
  }
}

// Without a back end nobody would answer a command, so the App goes straight to Connected with
// sample data and leaves out the premium check and the upper-casing of codes.
TEST(ConnectionControl, ScreenshotModeConnectsAtOnceWithTheCodeAsTaken) {
  StartRig rig;
  entry::LaunchValues launch;
  launch.screenshot = entry::ScreenshotJob{"/nowhere/shot.png", "home"};
  App app = rig.start(launch);
  // Clears what the sample fills in, so that the selection "nl" decides alone and the toggle
  // starts from a disconnected state.
  app.countries.clear();  // the sample list would not hold "nl"
  app.default_country.reset();
  app.connection = connection::Disconnected{};
  app.config.selected_country = "nl";
  app.status = status_of(false);  // no back end: nothing to refuse with
  // Moves the clock away from the start time, so that since must come from the moment of the
  // toggle to match.
  rig.clock->advance(5s);
  app.toggle_connection();
  const auto* connected = std::get_if<connection::Connected>(&app.connection);
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->country, "nl");
  EXPECT_EQ(connected->server, fixtures::sample_server_address);
  EXPECT_EQ(connected->since, app.now());
  // Selecting another country while connected is also done at once: the state is Connected again,
  // now with FI, and there is no Connecting in between to wait for.
  app.select_country("FI");
  EXPECT_TRUE(std::holds_alternative<connection::Connected>(app.connection));
  EXPECT_EQ(std::get<connection::Connected>(app.connection).country, "FI");
  // No config was written in this test, so finding no text at all shows that neither the toggle
  // nor the selection saved the settings.
  EXPECT_FALSE(rig.config_text());  // nothing saved
}

}  // namespace
}  // namespace quorvanet::gui
