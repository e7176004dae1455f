// The back end's events applied to the App in the logic step, before anything is
// drawn, and the local sign-out that a rejected session leads to.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "backend/home_country.hpp"
#include "backend/tunnel_side.hpp"
#include "base/random_below.hpp"
#include "gui/screens/screen_parts.hpp"
#include "gui/shell/app.hpp"
#include "gui/shell/notice_text.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

namespace cmd = qn::backend::command;
namespace event = qn::backend::event;
using qn::backend::Outcome;

// An upper limit: a shorter country list is taken whole.
constexpr std::size_t seeded_recent_countries = 10;

// The Ticket screen of `slug` is open: its answers may show.
bool showing_ticket(const App& app, std::string_view slug) {
  const auto* ticket = std::get_if<screen::Ticket>(&app.screen);
  return ticket != nullptr && ticket->slug == slug;
}

// Both outcomes replace the Loading mark, so a failed request ends the wait too and keeps its
// error text.
template <class T>
Loadable<T> loadable_of(Outcome<T> outcome) {
  if (outcome) {
    return loadable::Loaded<T>{std::move(*outcome)};
  }
  return loadable::Failed{std::move(outcome.error())};
}

// The codes of the list in a uniform random order (Fisher-Yates), the first ten.
std::vector<std::string> shuffled_codes(const std::vector<qn::api::Country>& countries,
                                        qn::RandomSource& random) {
  std::vector<std::string> codes;
  codes.reserve(countries.size());
  for (const auto& country : countries) {
    codes.push_back(country.country);
  }
  // Slot i - 1 is settled in each round and not touched again. With three codes, i is 3 and then
  // 2: slot 2 swaps with one of slots 0 to 2, then slot 1 with one of 0 and 1. The loop ends
  // before i reaches 1, so empty and one-element lists draw no random number.
  for (std::size_t i = codes.size(); i > 1; --i) {
    const auto j = qn::random_below(random, static_cast<std::uint32_t>(i));
    std::swap(codes[i - 1], codes[j]);
  }
  // Without the min, resize would pad a list of fewer than ten codes with empty strings.
  codes.resize(std::min(codes.size(), seeded_recent_countries));
  return codes;
}

// A connect refused for want of a subscription goes ahead once the account turns
// premium; without premium the plans are loaded once while signed in.
void premium_follow_up(App& app) {
  // toggle_connection() would disconnect anything that is not Disconnected, hence the last
  // condition. The mark is cleared first, so the second of Profile and UserStatus, which both end
  // up here, does not toggle again.
  if (app.connect_when_premium && app.is_premium() &&
      std::holds_alternative<connection::Disconnected>(app.connection)) {
    app.connect_when_premium = false;
    app.open_screen(screen::Home{});
    app.toggle_connection();
  }
  if (app.config.token && !app.is_premium() &&
      std::holds_alternative<loadable::Idle>(app.payment.plans)) {
    // Leaving Idle is what makes this happen once: later account events find Loading, Loaded or
    // Failed and send nothing. sign_out() sets Idle again for the next session.
    app.payment.plans = loadable::Loading{};
    app.send(cmd::LoadPlans{qn::backend::system_region(app.environment()).value_or("")});
  }
}

void apply_service_status(App& app, event::ServiceStatus status) {
  // Read before the overwrite, because the comparison further down needs the old value to tell a
  // change from a repeated report.
  const bool was = app.service.service_installed;
  app.service.service_installed = status.installed;
  app.service.service_busy = status.busy;
  // An installed service that is not busy turns the setting on, in the saved config and in
  // USE_SERVICE together. The reverse does not happen here: a removed service leaves both as they
  // are.
  if (!status.busy && status.installed && !app.config.use_service) {
    app.config.use_service = true;
    qn::backend::USE_SERVICE.store(true);
    app.save_config();
  }
  if (status.message) {
    app.push_toast(
        i18n::format_args_i18n(i18n::tr(app.lang, "toast_service_failed"), {*status.message}));
    return;
  }
  // A busy report is an interim one, and an unchanged state has nothing to announce.
  if (status.busy || status.installed == was) {
    return;
  }
  const auto key = status.installed ? "toast_service_installed" : "toast_service_removed";
  // Only an install or removal the user asked for is announced.
  if (std::exchange(app.service.service_action, std::nullopt)) {
    app.toast(i18n::tr(app.lang, key));
  }
}

// One overload per event, no default: a new event fails to compile here.
struct EventApplier {
  App& app;

  // Storing the token is what makes App::ui draw the main layout instead of the sign-in card. The
  // fresh LoginForm drops the busy mark and any error of earlier attempts.
  void operator()(event::SignedIn e) const {
    app.config.token = std::move(e.token);
    app.config.email = std::move(e.email);
    app.login = LoginForm{};
    app.save_config();
    app.send(cmd::RefreshCountries{});
    app.ping_if_stale();
  }
  void operator()(event::SignInFailed e) const {
    app.login.busy = false;
    app.login.error = std::move(e.text);
  }
  void operator()(event::SignInBusy e) const { app.login.google_waiting = e.busy; }
  void operator()(event::SignedOut) const {
    // Has to be read before sign_out(), which resets the token. A SignedOut that arrives when no
    // token is held therefore shows no "session expired" toast.
    const bool held_token = app.config.token.has_value();
    app.sign_out();
    if (held_token) {
      app.toast(i18n::tr(app.lang, "session_expired"));
    }
  }
  void operator()(event::Profile e) const {
    // Only fills a gap: an address that came with the sign-in stays. The copy is taken before
    // e.user is moved away below.
    if (!app.config.email && e.user.email) {
      app.config.email = e.user.email;  // saved with the next change
    }
    app.user = std::move(e.user);
    premium_follow_up(app);
  }
  void operator()(event::UserStatus e) const {
    app.status = std::move(e.status);
    premium_follow_up(app);
  }
  void operator()(event::Countries e) const {
    app.countries = std::move(e.list.countries);
    app.default_country = std::move(e.list.default_country);
    // Seeds the recent countries only while there are none, so a later list does not replace real
    // history with random picks.
    if (app.config.recent_countries.empty() && !app.countries.empty()) {
      app.config.recent_countries = shuffled_codes(app.countries, app.random());
      app.save_config();
    }
    if (app.config.token) {
      app.ping_if_stale();
    }
  }
  void operator()(event::PingBusy e) const { app.ping_running = e.busy; }
  void operator()(event::PingResults e) const { app.latencies = std::move(e.latencies); }
  void operator()(event::ConnectionState e) const {
    // The nested visitor maps the back end's connection states to the window's own types of the
    // same names.
    std::visit(ConnectionApplier{app}, std::move(e.update));
  }
  void operator()(event::CountryChanged e) const {
    app.config.selected_country = std::move(e.country);
    app.save_config();
  }
  void operator()(event::UsageTotals e) const {
    app.usage = e.usage;
    app.rate_down = e.rx_bps;
    app.rate_up = e.tx_bps;
  }
  void operator()(const event::Notice& e) const { app.push_toast(notice_text(e.kind, app.lang)); }
  void operator()(event::Plans e) const { app.payment.plans = loadable_of(std::move(e.plans)); }
  void operator()(event::CheckoutBusy e) const {
    app.payment.pending_method = std::move(e.payment_method);
  }
  void operator()(event::CheckoutFailed e) const {
    // Entering Payment clears its error, so the screen comes first.
    if (!std::holds_alternative<screen::Payment>(app.screen)) {
      app.open_screen(screen::Payment{});
    }
    app.payment.payment_error = std::move(e.message);
    app.payment.payment_needs_google = e.forbidden;
  }
  void operator()(event::PaymentWait e) const { app.payment.checkout_link = std::move(e.url); }
  void operator()(event::PaymentCompleted) const {
    app.payment.checkout_link.reset();
    // The user may have moved on while the payment was pending; any other screen stays open.
    if (std::holds_alternative<screen::Payment>(app.screen)) {
      app.screen = screen::Home{};
    }
  }
  void operator()(event::RedeemResult e) const {
    app.redeem.redeem_submitting = false;
    // On failure the typed code stays in the field, so it can be corrected and sent again.
    if (e.error) {
      app.redeem.redeem_error = std::move(e.error);
      return;
    }
    // An active ImGui text field works on its own copy of the text and could write it back over
    // the cleared string, so the field is released first.
    release_active_field();
    app.redeem.redeem_code.clear();
    app.toast(i18n::tr(app.lang, "redeem_success"));
    app.open_screen(screen::Home{});
  }
  void operator()(event::Tickets e) const {
    app.support.tickets = loadable_of(std::move(e.tickets));
  }
  void operator()(event::TicketDetail e) const {
    // A late answer for a ticket the user has left leaves the open one alone.
    if (showing_ticket(app, e.slug)) {
      app.support.ticket_detail = loadable_of(std::move(e.detail));
    }
  }
  void operator()(event::TicketCreated e) const {
    app.new_ticket.submitting = false;
    // On failure the form keeps its text, with the error beside it; only a created ticket resets
    // it.
    if (!e.ticket) {
      app.new_ticket.error = std::move(e.ticket.error());
      return;
    }
    app.new_ticket = NewTicketForm{};
    app.toast(i18n::tr(app.lang, "support_sent"));
    app.open_screen(screen::Ticket{std::move(e.ticket->slug)});
    // The list loaded earlier lacks the new ticket, so it is requested again.
    app.send(cmd::LoadTickets{});
  }
  void operator()(event::TicketReplied e) const {
    app.ticket_reply.reply_sending = false;
    // The unsent reply text stays in place here, and the error goes to a toast.
    if (!e.detail) {
      app.push_toast(std::move(e.detail.error()));
      return;
    }
    release_active_field();
    app.ticket_reply.reply_text.clear();
    // The answer carries the whole ticket, so it can replace the detail directly, but only while
    // that same ticket is on screen.
    if (showing_ticket(app, e.slug)) {
      app.support.ticket_detail =
          loadable::Loaded<qn::api::TicketDetailResponse>{std::move(*e.detail)};
    }
    app.send(cmd::LoadTickets{});
  }
  void operator()(event::Referrals e) const { app.referral = std::move(e.info); }
  void operator()(event::Devices e) const {
    app.devices.devices = loadable_of(std::move(e.devices));
  }
  void operator()(event::PairCode e) const {
    app.devices.code_requested = false;
    if (!e.code) {
      app.push_toast(std::move(e.code.error()));
      return;
    }
    // Stored with its time of arrival. A failed request returns above and leaves an earlier code
    // as it was.
    app.devices.pairing_code = PairingCode{std::move(*e.code), app.now()};
  }
  void operator()(event::HappLink e) const {
    app.devices.link_requested = false;
    if (!e.link) {
      app.push_toast(std::move(e.link.error()));
      return;
    }
    app.devices.subscription_link = std::move(*e.link);
  }
  void operator()(event::RoutingList e) const {
    // Slug and rules are replaced together because routing_spec() combines them into one held list
    // for the next Connect.
    app.routing_list_slug = std::move(e.slug);
    app.routing_rules = std::move(e.rules);
  }
  void operator()(event::UpdateInfo e) const { app.update = std::move(e.update); }
  void operator()(event::ServiceStatus e) const { apply_service_status(app, std::move(e)); }

  // The handler above can use this struct before its declaration, since member function bodies are
  // compiled as if the class were complete.
  struct ConnectionApplier {
    App& app;
    void operator()(qn::backend::connection::Disconnected) const {
      // Otherwise the last measured rates would stay on display with no tunnel behind them. The
      // usage totals are left alone.
      app.rate_down = 0;
      app.rate_up = 0;
      app.connection = connection::Disconnected{};
    }
    void operator()(qn::backend::connection::Connecting) const {
      app.connection = connection::Connecting{};
    }
    void operator()(qn::backend::connection::Connected c) const {
      // Must come before the move of c.country below, which would leave an empty or unspecified
      // string to record.
      store::push_recent_country(app.config, c.country);
      app.save_config();
      // A repeated connected event restarts the clock.
      app.connection = connection::Connected{std::move(c.country), std::move(c.server), app.now()};
    }
  };
};

}  // namespace

void App::handle_backend_events() {
  if (!backend) {
    return;
  }
  // Drains everything that has arrived, in order, so one frame shows the result of all of it.
  while (auto next = backend->try_recv()) {
    std::visit(EventApplier{*this}, std::move(*next));
  }
}

void App::sign_out() {
  // Tested before the state is overwritten below; afterwards a running tunnel could no longer be
  // recognised and no Disconnect would be sent.
  if (!std::holds_alternative<connection::Disconnected>(connection)) {
    send(cmd::Disconnect{});
  }
  connection = connection::Disconnected{};
  // A connect waiting for premium belongs to the old account and must not start when the next one
  // turns out to be premium.
  connect_when_premium = false;
  config.token.reset();
  user.reset();
  status.reset();
  support.tickets = loadable::Idle{};
  // Idle, not an empty list: premium_follow_up() loads the plans only from this state.
  payment.plans = loadable::Idle{};
  referral.reset();
  devices.devices = loadable::Idle{};
  devices.confirm_remove.reset();
  devices.pairing_code.reset();
  devices.subscription_link.reset();
  // The requests of the session that ended will not answer: their busy marks go
  // with them, so the next session can ask again.
  devices.code_requested = false;
  devices.link_requested = false;
  redeem.redeem_submitting = false;
  new_ticket.submitting = false;
  ticket_reply.reply_sending = false;
  // Set directly, so that the next sign-in starts on Home and not on a screen of the former
  // account.
  screen = screen::Home{};
  save_config();
  if (!screenshot) {
    store::remove_unread_config(environment());
  }
  send(cmd::SetToken{});
}

}  // namespace quorvanet::gui
