// The back end's events applied to the App: a script of events per row over
// channels the test holds, then the fields, the commands sent and config.toml.
// Also the toast queue and its fade.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "backend/tunnel_side.hpp"
#include "gui/shell/app.hpp"
#include "gui/shell/toasts.hpp"
#include "tests/app_rig.hpp"
#include "tests/country_lists.hpp"

namespace quorvanet::gui {
namespace {

namespace cmd = qn::backend::command;
namespace ev = qn::backend::event;
namespace toast = qn::backend::toast;
namespace be = qn::backend;
using namespace std::chrono_literals;
using qn::backend::BackendCommand;
using qn::backend::BackendEvent;
using test::StartRig;
using test::toast_texts;

// A table of scripts feeds back-end events to a fresh App and checks its fields, the commands it
// posted and the saved config. For each row the runner prepares the App, queues all the row's
// events, applies them in one call, compares the commands and then runs the row's check. Checks
// therefore see only the state after the last event. The saved text is searched by substring, and
// a config that was not written counts as not holding the text. Separate tests after the table
// cover the toast fade, the wrap width and the queue limit.
bool saved_holds(const StartRig& rig, std::string_view text) {
  const auto saved = rig.config_text();
  return saved && saved->find(text) != std::string::npos;
}

// Only the slug is filled in, so two calls with the same slug compare equal. The open-ticket row
// relies on that to build its expected value.
qn::api::TicketDetailResponse ticket_thread(std::string slug) {
  qn::api::TicketDetailResponse detail;
  detail.ticket.slug = std::move(slug);
  return detail;
}

// The steps are stored as functions because each row gets its own App and rig, which do not exist
// yet when the table is built.
struct Script {
  const char* name;
  // May be left empty with {}. Calling an empty std::function throws, so the runner tests it
  // first.
  std::function<void(App&)> before;
  // Builds a new vector on each call, which lets the runner move the events out of it.
  std::function<std::vector<BackendEvent>()> events;
  // Compared whole and in order, so an empty list means that the events must post nothing.
  std::vector<BackendCommand> sent;
  std::function<void(const App&, StartRig&)> check;
};

std::vector<Script> scripts() {
  std::vector<Script> rows;
  // The event is the full truth about the account: its missing e-mail erases the one held before
  // instead of leaving it. The new token must also trigger the country refresh and a latency test,
  // in that order.
  rows.push_back({"SignedIn stores the token and the absent e-mail, resets the form, pings",
                  [](App& app) {
                    app.config.email = "old@example.com";
                    app.login.error = "bad";
                    app.login.busy = true;
                    app.login.password = "secret";
                  },
                  [] {
                    return std::vector<BackendEvent>{ev::SignedIn{"tok-1", std::nullopt}};
                  },
                  {cmd::RefreshCountries{}, cmd::PingServers{false}},
                  [](const App& app, StartRig& rig) {
                    EXPECT_EQ(app.config.token, "tok-1");
                    EXPECT_FALSE(app.config.email);
                    EXPECT_EQ(app.login.password, "");
                    EXPECT_FALSE(app.login.error);
                    EXPECT_FALSE(app.login.busy);
                    EXPECT_TRUE(app.ping_running);
                    EXPECT_TRUE(saved_holds(rig, "tok-1"));
                    // The new token and the absence of the old address are both looked for in the
                    // file, so the save has to come after both fields have changed.
                    EXPECT_FALSE(saved_holds(rig, "old@example.com"));
                  }});
  // 3599 seconds is one second short of an hour and still counts as recent, so the ping of the row
  // above is missing here while the country refresh stays.
  rows.push_back({"SignedIn after a recent latency test does not test again",
                  [](App& app) { app.last_ping = app.now() - 3599s; },
                  [] {
                    return std::vector<BackendEvent>{ev::SignedIn{"tok", "a@b.c"}};
                  },
                  {cmd::RefreshCountries{}},
                  [](const App& app, StartRig&) { EXPECT_EQ(app.config.email, "a@b.c"); }});
  // The first event ends the connection, shows the toast and clears what belongs to the account.
  // The second finds nothing connected and adds only another SetToken. The e-mail, the latencies
  // and the update outlive the session.
  rows.push_back(
      {"SignedOut twice while connected: one disconnect, one toast, the kept settings stay",
       [](App& app) {
         app.config.token = "tok";
         app.config.email = "me@example.com";
         app.config.selected_country = "DE";
         // Without a live connection no Disconnect would be posted, as the later sign-out row
         // shows.
         app.connection = connection::Connected{"DE", "1.2.3.4", app.now()};
         app.connect_when_premium = true;
         app.user = qn::api::User{};
         app.status = qn::api::UserStatus{};
         app.payment.plans = loadable::Loading{};
         app.devices.pairing_code = PairingCode{{"123456", 5, 300}, app.now()};
         app.devices.subscription_link = "happ://x";
         app.latencies = {{"DE", 40}};
         app.update = qn::api::AppUpdate{};
         app.screen = screen::Settings{};
       },
       [] {
         return std::vector<BackendEvent>{ev::SignedOut{}, ev::SignedOut{}};
       },
       {cmd::Disconnect{}, cmd::SetToken{}, cmd::SetToken{}},
       [](const App& app, StartRig& rig) {
         EXPECT_EQ(toast_texts(app),
                   std::vector<std::string>{"Your session expired — please sign in again"});
         EXPECT_FALSE(app.config.token);
         EXPECT_EQ(app.connection, ConnectionState{connection::Disconnected{}});
         EXPECT_FALSE(app.connect_when_premium);
         EXPECT_FALSE(app.user);
         EXPECT_FALSE(app.status);
         EXPECT_EQ(app.payment.plans, (Loadable<std::vector<qn::api::Plan>>{}));
         EXPECT_FALSE(app.devices.pairing_code);
         EXPECT_FALSE(app.devices.subscription_link);
         EXPECT_EQ(app.screen, Screen{screen::Home{}});
         EXPECT_EQ(app.config.email, "me@example.com");
         EXPECT_EQ(app.latencies.size(), 1u);
         EXPECT_TRUE(app.update);
         EXPECT_TRUE(saved_holds(rig, "me@example.com"));
         // The search is by substring, and "tok" is also the start of the word "token". The file
         // must therefore lack such a key altogether, not just its value.
         EXPECT_FALSE(saved_holds(rig, "tok"));
       }});
  // The address is copied into the settings in memory only; the file must not contain it. The
  // default status makes the App load plans, whereas is_premium in the next row prevents that.
  rows.push_back({"Profile copies a missing e-mail without saving and asks for the plans",
                  [](App& app) { app.config.token = "tok"; },
                  [] {
                    qn::api::User user;
                    user.email = "p@example.com";
                    return std::vector<BackendEvent>{ev::Profile{user}, ev::UserStatus{{}}};
                  },
                  {cmd::LoadPlans{"RU"}},
                  [](const App& app, StartRig& rig) {
                    EXPECT_EQ(app.config.email, "p@example.com");
                    EXPECT_FALSE(saved_holds(rig, "p@example.com"));
                    EXPECT_EQ(app.payment.plans,
                              (Loadable<std::vector<qn::api::Plan>>{loadable::Loading{}}));
                  }});
  // The two events come in the opposite order to the row above. The address already in the
  // settings wins there, while app.user keeps the one the server sent, so the two may differ.
  rows.push_back({"Profile keeps the settings' e-mail; premium loads no plans",
                  [](App& app) {
                    app.config.token = "tok";
                    app.config.email = "mine@example.com";
                  },
                  [] {
                    qn::api::User user;
                    user.email = "other@example.com";
                    qn::api::UserStatus status;
                    status.is_premium = true;
                    return std::vector<BackendEvent>{ev::UserStatus{status}, ev::Profile{user}};
                  },
                  {},
                  [](const App& app, StartRig&) {
                    EXPECT_EQ(app.config.email, "mine@example.com");
                    EXPECT_EQ(app.user->email, "other@example.com");
                  }});
  // Twelve countries are offered and ten are picked for the empty recent list, without repeats.
  // The token is what allows the ping.
  rows.push_back({"Countries seed ten distinct recent codes, saved, and ping while signed in",
                  [](App& app) { app.config.token = "tok"; },
                  [] {
                    return std::vector<BackendEvent>{
                        ev::Countries{{test::listed({"AT", "BE", "CH", "DE", "ES", "FI", "FR", "GB",
                                                     "IT", "NL", "PL", "SE"}),
                                       "NL"}}};
                  },
                  {cmd::PingServers{false}},
                  [](const App& app, StartRig& rig) {
                    EXPECT_EQ(app.countries.size(), 12u);
                    EXPECT_EQ(app.default_country, "NL");
                    // A sorted copy is needed because adjacent_find notices only equal neighbours.
                    // The order of the picks themselves is not checked.
                    auto recent = app.config.recent_countries;
                    ASSERT_EQ(recent.size(), 10u);
                    std::ranges::sort(recent);
                    EXPECT_EQ(std::ranges::adjacent_find(recent), recent.end());
                    EXPECT_TRUE(saved_holds(rig, "recent_countries"));
                  }});
  // No token is set, so no ping goes out. The list already holds an entry, so nothing is picked or
  // saved.
  rows.push_back({"Countries leave a held recent list alone and ping only with a token",
                  [](App& app) { app.config.recent_countries = {"SE"}; },
                  [] {
                    return std::vector<BackendEvent>{ev::Countries{{test::listed({"DE"}), {}}}};
                  },
                  {},
                  [](const App& app, StartRig& rig) {
                    EXPECT_EQ(app.config.recent_countries, std::vector<std::string>{"SE"});
                    // The runner deleted the config before the events, so an absent file proves
                    // that none of them wrote it.
                    EXPECT_FALSE(rig.config_text());
                  }});
  // The same country and server arrive again after 60 seconds. The start time must become the
  // present one, and DE moves from second place to the front without being entered twice.
  rows.push_back({"A repeated Connected restarts the clock; DE goes first in the recent list",
                  [](App& app) {
                    app.config.recent_countries = {"NL", "DE"};
                    app.connection = connection::Connected{"DE", "de-1", app.now() - 60s};
                  },
                  [] {
                    return std::vector<BackendEvent>{
                        ev::ConnectionState{be::connection::Connected{"DE", "de-1"}}};
                  },
                  {},
                  [](const App& app, StartRig& rig) {
                    // Equality with app.now() holds because the rig's clock stands still unless a
                    // test advances it.
                    const connection::Connected now_connected{"DE", "de-1", app.now()};
                    EXPECT_EQ(app.config.recent_countries, (std::vector<std::string>{"DE", "NL"}));
                    EXPECT_EQ(app.connection, ConnectionState{now_connected});
                    EXPECT_TRUE(saved_holds(rig, "recent_countries"));
                  }});
  // The totals carry non-zero figures so that the disconnect has something to clear. Both events
  // are applied before the check runs.
  rows.push_back({"Usage sets the rates, Disconnected zeroes them",
                  {},
                  [] {
                    return std::vector<BackendEvent>{
                        ev::UsageTotals{{}, 10, 20, 300, 400},
                        ev::ConnectionState{be::connection::Disconnected{}}};
                  },
                  {},
                  [](const App& app, StartRig&) {
                    EXPECT_EQ(app.rate_down, 0u);
                    EXPECT_EQ(app.rate_up, 0u);
                  }});
  // Opening Payment also requests the plans, hence the command. The error and the flag must still
  // be set once the screen has been entered, or the user would land there without an explanation.
  rows.push_back({"CheckoutFailed elsewhere opens Payment and its error survives the entry",
                  {},
                  [] {
                    return std::vector<BackendEvent>{ev::CheckoutFailed{"forbidden", true}};
                  },
                  {cmd::LoadPlans{"RU"}},
                  [](const App& app, StartRig&) {
                    EXPECT_EQ(app.screen, Screen{screen::Payment{}});
                    EXPECT_EQ(app.payment.payment_error, "forbidden");
                    EXPECT_TRUE(app.payment.payment_needs_google);
                  }});
  // The screen is assigned directly, which skips the work of entering it, so no plans are
  // requested. The checkout link is dropped because its payment is done.
  rows.push_back({"PaymentCompleted on Payment returns Home without a request",
                  [](App& app) {
                    app.screen = screen::Payment{};
                    app.payment.checkout_link = "https://pay";
                  },
                  [] { return std::vector<BackendEvent>{ev::PaymentCompleted{}}; },
                  {},
                  [](const App& app, StartRig&) {
                    EXPECT_EQ(app.screen, Screen{screen::Home{}});
                    EXPECT_FALSE(app.payment.checkout_link);
                  }});
  // Country codes match in any letter case, so "nl" becomes Netherlands. Google codes do not:
  // "Conflict" gets the general message, while "conflict" in the Russian row gets its own. A Text
  // notice is not a template, so its {0} stays as typed.
  rows.push_back(
      {"Notices in English: names, payloads, Google codes exactly, Text unchanged",
       {},
       [] {
         return std::vector<BackendEvent>{
             ev::Notice{toast::TryingNext{}}, ev::Notice{toast::CountryFailover{"DE", "nl"}},
             ev::Notice{toast::GoogleError{"Conflict"}}, ev::Notice{toast::Text{"{0} as is"}}};
       },
       {},
       [](const App& app, StartRig&) {
         // The fourth pushed out the first.
         EXPECT_EQ(toast_texts(app), (std::vector<std::string>{
                                         "Couldn't reach Germany — trying Netherlands…",
                                         "Google sign-in failed. Please try again.", "{0} as is"}));
       }});
  // The payload goes into the middle of one message, as in "#7", and at the end of the other.
  rows.push_back({"Notices with a text payload fill it in",
                  {},
                  [] {
                    return std::vector<BackendEvent>{ev::Notice{toast::OtherVpn{"7"}},
                                                     ev::Notice{toast::ConnectFailed{"lost"}}};
                  },
                  {},
                  [](const App& app, StartRig&) {
                    EXPECT_EQ(toast_texts(app),
                              (std::vector<std::string>{
                                  "Another VPN is already routing all traffic (network interface "
                                  "#7). Turn it off (for example Happ) and try again.",
                                  "Failed to connect: lost"}));
                  }});
  // The language is set here because the runner has already switched the App to English. Only the
  // two country names are looked for in the first toast, not its whole sentence.
  rows.push_back({"Notices in Russian use Russian country names",
                  [](App& app) { app.lang = Lang::Ru; },
                  [] {
                    return std::vector<BackendEvent>{
                        ev::Notice{toast::ConnectedViaFallback{"DE", "NL"}},
                        ev::Notice{toast::GoogleError{"conflict"}}};
                  },
                  {},
                  [](const App& app, StartRig&) {
                    // ASSERT stops the check if the count is wrong, before the indexing below
                    // could run past the end.
                    ASSERT_EQ(app.toasts.size(), 2u);
                    EXPECT_NE(app.toasts[0].text.find("Германия"), std::string::npos);
                    EXPECT_NE(app.toasts[0].text.find("Нидерланды"), std::string::npos);
                    EXPECT_EQ(app.toasts[1].text,
                              "Этот адрес почты уже связан с другим аккаунтом Google. Войдите с "
                              "паролем.");
                  }});
  // No service_action is pending, so the status was not prompted by a click and stays silent. It
  // still turns the setting on.
  rows.push_back({"A fresh install without a request: use_service on and saved, no toast",
                  [](App& app) {
                    app.config.use_service = false;
                    // This flag is shared by the whole process and must end up equal to the config
                    // field, so both start as false.
                    qn::backend::USE_SERVICE.store(false);
                  },
                  [] {
                    return std::vector<BackendEvent>{ev::ServiceStatus{std::nullopt, true, false}};
                  },
                  {},
                  [](const App& app, StartRig& rig) {
                    EXPECT_TRUE(app.toasts.empty());
                    EXPECT_TRUE(app.service.service_installed);
                    EXPECT_TRUE(app.config.use_service);
                    EXPECT_TRUE(qn::backend::USE_SERVICE.load());
                    EXPECT_TRUE(rig.config_text());
                  }});
  // service_action marks a request that awaits its outcome. The busy status leaves it pending, the
  // installed status uses it up for a single toast, and the final status finds none and says
  // nothing.
  rows.push_back({"An install the user asked for: busy quietly, then the toast once",
                  [](App& app) { app.service.service_action = true; },
                  [] {
                    return std::vector<BackendEvent>{ev::ServiceStatus{std::nullopt, false, true},
                                                     ev::ServiceStatus{std::nullopt, true, false},
                                                     ev::ServiceStatus{std::nullopt, false, false}};
                  },
                  {},
                  [](const App& app, StartRig&) {
                    // The removal that followed was not asked for.
                    EXPECT_EQ(toast_texts(app),
                              std::vector<std::string>{
                                  "Background service installed — no more password prompts"});
                    EXPECT_FALSE(app.service.service_action);
                    EXPECT_FALSE(app.service.service_installed);
                  }});
  // An error is toasted whether or not a request is pending. The status also says the service is
  // installed, and that alone turns use_service back on.
  rows.push_back({"A failure while installed: use_service on and the failure toast",
                  [](App& app) {
                    app.config.use_service = false;
                    app.service.service_action = false;
                  },
                  [] {
                    return std::vector<BackendEvent>{ev::ServiceStatus{"denied", true, false}};
                  },
                  {},
                  [](const App& app, StartRig&) {
                    EXPECT_TRUE(app.config.use_service);
                    EXPECT_EQ(toast_texts(app),
                              std::vector<std::string>{"Background service: denied"});
                    // The row above expects a finished install to clear its true; here the failure
                    // leaves the pending false in place.
                    EXPECT_EQ(app.service.service_action, false);  // not taken
                  }});
  // An answer ends its wait whether it brings a value or an error, otherwise the button would stay
  // blocked after a failure. Error texts reach the toast unchanged, and a failed reply does not
  // reload the ticket list.
  rows.push_back(
      {"Request results: errors toasted as received, a code kept with its arrival",
       [](App& app) {
         app.devices.code_requested = true;
         app.devices.link_requested = true;
         app.ticket_reply.reply_sending = true;
       },
       [] {
         return std::vector<BackendEvent>{ev::TicketReplied{"t-1", std::unexpected("reply failed")},
                                          ev::HappLink{std::unexpected("no link")},
                                          ev::PairCode{qn::api::PairCode{"654321", 5, 300}}};
       },
       {},
       [](const App& app, StartRig&) {
         EXPECT_EQ(toast_texts(app), (std::vector<std::string>{"reply failed", "no link"}));
         EXPECT_FALSE(app.devices.code_requested);
         EXPECT_FALSE(app.devices.link_requested);
         EXPECT_FALSE(app.ticket_reply.reply_sending);
         ASSERT_TRUE(app.devices.pairing_code);
         EXPECT_EQ(app.devices.pairing_code->code.code, "654321");
         // The code is kept with its arrival time because its lifetime is counted from there.
         EXPECT_EQ(app.devices.pairing_code->received, app.now());
       }});
  // Ticket A was opened with a slow answer, then ticket B: A's answers come late.
  rows.push_back({"Ticket answers for another ticket leave the open one alone",
                  [](App& app) {
                    // Answers carry a slug, and it is compared with the ticket on the screen. Both
                    // details for "a" are dropped, even the failure, which shows no toast.
                    app.screen = screen::Ticket{"b"};
                    app.support.ticket_detail = loadable::Loading{};
                    app.ticket_reply.reply_sending = true;
                    app.ticket_reply.reply_text = "sent to a";
                  },
                  [] {
                    return std::vector<BackendEvent>{
                        ev::TicketDetail{"a", ticket_thread("a")},
                        ev::TicketReplied{"a", ticket_thread("a")},
                        ev::TicketDetail{"a", std::unexpected("gone")}};
                  },
                  {cmd::LoadTickets{}},
                  [](const App& app, StartRig&) {
                    EXPECT_EQ(app.support.ticket_detail,
                              (Loadable<qn::api::TicketDetailResponse>{loadable::Loading{}}));
                    EXPECT_EQ(app.screen, Screen{screen::Ticket{"b"}});
                    // The sending flag and the text are not tied to a ticket. An accepted reply
                    // clears them even though "b" is now open, so the user can write again.
                    EXPECT_FALSE(app.ticket_reply.reply_sending);
                    EXPECT_EQ(app.ticket_reply.reply_text, "");
                    EXPECT_TRUE(toast_texts(app).empty());
                  }});
  // A detail whose slug matches the screen is stored, and by itself it posts no command.
  rows.push_back({"Ticket answers for the open ticket show",
                  [](App& app) { app.screen = screen::Ticket{"b"}; },
                  [] {
                    return std::vector<BackendEvent>{ev::TicketDetail{"b", ticket_thread("b")}};
                  },
                  {},
                  [](const App& app, StartRig&) {
                    EXPECT_EQ(
                        app.support.ticket_detail,
                        (Loadable<qn::api::TicketDetailResponse>{
                            loadable::Loaded<qn::api::TicketDetailResponse>{ticket_thread("b")}}));
                  }});
  // What the session that ended had asked for never answers.
  rows.push_back({"A sign-out lets the next session ask again",
                  [](App& app) {
                    // The App is signed in but not connected, so the sign-out posts SetToken
                    // without a Disconnect.
                    app.config.token = "tok";
                    app.devices.code_requested = true;
                    app.devices.link_requested = true;
                    app.redeem.redeem_submitting = true;
                    app.new_ticket.submitting = true;
                    app.ticket_reply.reply_sending = true;
                  },
                  [] { return std::vector<BackendEvent>{ev::SignedOut{}}; },
                  {cmd::SetToken{}},
                  [](const App& app, StartRig&) {
                    // A flag left true would make the next session's request look as if it were
                    // still under way, and it would never be sent.
                    EXPECT_FALSE(app.devices.code_requested);
                    EXPECT_FALSE(app.devices.link_requested);
                    EXPECT_FALSE(app.redeem.redeem_submitting);
                    EXPECT_FALSE(app.new_ticket.submitting);
                    EXPECT_FALSE(app.ticket_reply.reply_sending);
                  }});
  // The reset puts the category back to its starting value, "connection", not to an empty string.
  // The new ticket is opened first and the list reloaded after it, and the commands must come in
  // that order.
  rows.push_back({"A created ticket resets the form, opens it and reloads the list",
                  [](App& app) {
                    app.new_ticket.subject = "s";
                    app.new_ticket.category = "billing";
                    app.new_ticket.submitting = true;
                  },
                  [] {
                    qn::api::SupportTicket ticket;
                    ticket.slug = "t-1";
                    return std::vector<BackendEvent>{ev::TicketCreated{ticket}};
                  },
                  {cmd::OpenTicket{"t-1"}, cmd::LoadTickets{}},
                  [](const App& app, StartRig&) {
                    EXPECT_EQ(app.new_ticket.category, "connection");
                    EXPECT_EQ(app.new_ticket.subject, "");
                    EXPECT_FALSE(app.new_ticket.submitting);
                    EXPECT_EQ(app.screen, Screen{screen::Ticket{"t-1"}});
                    EXPECT_EQ(toast_texts(app),
                              std::vector<std::string>{"Request sent — we'll reply here"});
                  }});
  return rows;
}

// Each row gets a new rig and App, so no field, toast or file carries over from one script to the
// next. What they do share is the process-wide service flag.
TEST(BackendEvents, ScriptsChangeTheAppAsEachEventSays) {
  for (const Script& row : scripts()) {
    SCOPED_TRACE(row.name);
    StartRig rig;
    App app = rig.start();
    rig.sent();  // the start-up's own commands
    // Start-up may have written the config. With it gone, any file found later comes from this
    // row.
    rig.remove_config();
    app.lang = Lang::En;  // the rig's locale is Russian
    // Runs after the language is set, so that a row can choose another one.
    if (row.before) {
      row.before(app);
    }
    // All events are queued before any is handled, so a script runs as one batch in its written
    // order.
    for (auto& event : row.events()) {
      rig.send_event(std::move(event));
    }
    app.handle_backend_events();
    EXPECT_EQ(rig.sent(), row.sent);
    // A failed ASSERT inside the check returns only from that function, so the remaining rows and
    // the reset below still run.
    row.check(app, rig);
  }
  // One row turns the flag off, and tests that run later in this process would see whatever value
  // was left.
  qn::backend::USE_SERVICE.store(true);
}

// The opacity rises over the first 150 ms, holds until 3100 ms and falls to zero at 3500 ms.
// Halfway points give one half: 75 of 150 ms going in, 200 of 400 ms going out. Ages before the
// start or past the end give zero.
TEST(Toasts, FadeInHoldAndFadeOut) {
  struct Case {
    std::chrono::milliseconds age;
    float opacity;
  };
  for (const Case c : {Case{-500ms, 0}, Case{0ms, 0}, Case{75ms, 0.5F}, Case{150ms, 1},
                       Case{3100ms, 1}, Case{3300ms, 0.5F}, Case{3500ms, 0}, Case{9000ms, 0}}) {
    SCOPED_TRACE(c.age.count());
    EXPECT_NEAR(toast_opacity(c.age), c.opacity, 1e-4);
  }
}

// A window of 400 leaves 320, which is 80 less. A wide one stops at 460, and 60, where the same
// margin would go below zero, still gets 10.
TEST(Toasts, WrapWidthFollowsTheWindowWithinItsLimits) {
  EXPECT_EQ(toast_wrap_width(1120), 460);
  EXPECT_EQ(toast_wrap_width(400), 320);
  EXPECT_EQ(toast_wrap_width(60), 10);
}

TEST(Toasts, AFourthPushesOutTheOldestAndAgesComeFromTheAppClock) {
  StartRig rig;
  App app = rig.start();
  app.toast("one");
  // Only "one" is older than this step; the other three toasts share the later time.
  rig.clock->advance(1s);
  app.push_toast("two");
  app.push_toast("three");
  // Three fit together, so nothing has been dropped yet.
  EXPECT_EQ(app.toasts.size(), 3u);
  app.toast("four");
  EXPECT_EQ(toast_texts(app), (std::vector<std::string>{"two", "three", "four"}));
  // The front is now "two", created after the advance. Had "one" stayed there, its time would be a
  // second behind.
  EXPECT_EQ(app.toasts.front().created, app.now());
}

}  // namespace
}  // namespace quorvanet::gui
