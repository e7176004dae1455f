/*
 * Builds the application object and runs its navigation, periodic checks and shutdown. create
 * settles settings and language, then either fills in sample state and stops, or starts the back
 * end and posts the first commands. After that, open_screen changes screens through the OnEnter
 * visitor, which posts the loads a screen needs, and logic takes the back end's events in before
 * the tray runs. send drops commands when there is no back end, so the same paths also run in a
 * plain screenshot.
 */
#include "gui/shell/app.hpp"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "backend/home_country.hpp"
#include "backend/tunnel_side.hpp"
#include "i18n/detect_language.hpp"

namespace quorvanet::gui {

namespace {

namespace cmd = qn::backend::command;

constexpr auto ping_age_limit = std::chrono::seconds(3600);
constexpr auto size_check_interval = std::chrono::seconds(2);
constexpr auto disconnect_grace = std::chrono::milliseconds(150);

// The launch value wins over the saved one. A saved language other than "en" or "ru" falls through
// to detection from the environment.
Lang choose_language(const entry::LaunchValues& launch, const store::Config& config,
                     const qn::Environment& env) {
  if (launch.lang) {
    return *launch.lang;
  }
  if (config.language == "en") {
    return Lang::En;
  }
  if (config.language == "ru") {
    return Lang::Ru;
  }
  return i18n::detect_language(env);
}

std::string region_or_empty(const qn::Environment& env) {
  return qn::backend::system_region(env).value_or("");
}

// Each screen's loads on entering it.
struct OnEnter {
  App& app;
  void operator()(const screen::Servers&) const { app.ping_if_stale(); }
  void operator()(const screen::Account&) const {
    app.send(cmd::RefreshAccount{});
    app.send(cmd::LoadReferrals{});
  }
  void operator()(const screen::Payment&) const {
    // A list already loaded stays in place while a fresh one is requested; any other state becomes
    // Loading. Devices and tickets below follow the same rule.
    if (!is_loaded(app.payment.plans)) {
      app.payment.plans = loadable::Loading{};
    }
    app.payment.payment_error.reset();
    app.payment.payment_needs_google = false;
    app.send(cmd::LoadPlans{region_or_empty(app.environment())});
  }
  void operator()(const screen::Redeem&) const { app.redeem.redeem_error.reset(); }
  void operator()(const screen::Devices&) const {
    if (!is_loaded(app.devices.devices)) {
      app.devices.devices = loadable::Loading{};
    }
    app.devices.confirm_remove.reset();
    app.send(cmd::LoadDevices{});
  }
  void operator()(const screen::Support&) const {
    if (!is_loaded(app.support.tickets)) {
      app.support.tickets = loadable::Loading{};
    }
    app.send(cmd::LoadTickets{});
  }
  void operator()(const screen::Ticket& ticket) const {
    const auto* shown = loaded_value(app.support.ticket_detail);
    // Details of the same ticket are kept during the refresh. Those of another ticket must go, or
    // they would stand under the new slug until the answer came.
    if (!shown || shown->ticket.slug != ticket.slug) {
      app.support.ticket_detail = loadable::Loading{};
    }
    app.send(cmd::OpenTicket{ticket.slug});
  }
  void operator()(const screen::NewTicket&) const { app.new_ticket.error.reset(); }
  // Home, Route, Bypass and Settings load nothing.
  void operator()(const auto&) const {}
};

}  // namespace

std::string_view language_code(Lang lang) { return lang == Lang::Ru ? "ru" : "en"; }

App::App(std::shared_ptr<const qn::MonotonicClock> clock, std::shared_ptr<qn::RandomSource> random,
         std::shared_ptr<const qn::Environment> environment)
    : clock_(std::move(clock)), random_(std::move(random)), environment_(std::move(environment)) {}

App App::create(const entry::LaunchValues& launch, qn::backend::Redraw redraw, AppSeams seams) {
  App app(seams.clock, seams.random, seams.environment);
  app.browser_worker_ = std::make_unique<BrowserWorker>(std::move(seams.browser));
  app.screenshot = launch.screenshot;
  app.state_connected = launch.state_connected;
  app.live = launch.live;
  // A screenshot run, live ones included, keeps the default settings and ignores both the launch
  // settings and the config file.
  if (!app.screenshot) {
    store::LoadedConfig loaded =
        launch.settings ? *launch.settings : store::Config::load_file(app.environment());
    app.config = std::move(loaded.config);
    app.config_unread_ = loaded.unread;
  }
  app.lang = choose_language(launch, app.config, app.environment());
  app.chrome = launch.chrome;
  app.last_size_check = app.now();
  // The lambda holds its own copies and no reference to app, which may be moved on return. redraw
  // is copied here because the back end takes the original further down.
  app.start_tray_ =
      [start = std::move(seams.start_tray), redraw,
       address = app.environment().get("DBUS_SESSION_BUS_ADDRESS")](const tray::TrayState& first) {
        tray::TrayOptions options;
        options.bus_address = address;
        options.redraw = redraw;
        return start(std::move(options), first);
      };
  qn::backend::USE_SERVICE.store(app.config.use_service);
  // A plain screenshot leaves before the device id and the back end, so backend stays empty.
  if (app.screenshot && !launch.live) {
    app.fill_sample_state(app.screenshot->screen);
    return app;
  }

  // This comes before the back end starts because the id is one of its start arguments.
  if (store::ensure_device_id(app.config, *app.random_)) {
    app.save_config();
  }
  auto options = std::move(seams.backend_options);
  options.environment = seams.environment;
  app.backend.emplace(seams.start_backend(std::move(redraw), app.config.token,
                                          std::string(language_code(app.lang)),
                                          app.config.device_id, std::move(options)));
  app.send(cmd::RefreshCountries{});
  app.send(cmd::RefreshAccount{});
  app.send(cmd::CheckUpdate{});
  app.send(cmd::RefreshRoutingList{
      qn::backend::home_country(app.config.home_country, app.environment()), false});
  app.sign_in_for_test();
  return app;
}

void App::send(qn::backend::BackendCommand command) const {
  if (backend) {
    backend->send(std::move(command));
  }
}

void App::save_config() {
  if (screenshot) {
    return;
  }
  if (config_unread_) {
    // When the old file could not be kept, the flag stays set and the next save tries again.
    if (!store::keep_unread_config(environment())) {
      return;  // never over the user's file
    }
    config_unread_ = false;
  }
  config.save(environment());
}

bool App::is_premium() const {
  // Once a status is present it decides alone, even against the plan. Until then the slug does:
  // "trial", "ultimate" or anything beginning with "premium" counts.
  if (status) {
    return status->is_premium;
  }
  if (!user || !user->plan) {
    return false;
  }
  const std::string& slug = user->plan->slug;
  return slug == "trial" || slug == "ultimate" || slug.starts_with("premium");
}

std::optional<std::string> App::current_country() const {
  if (const auto& selected = config.selected_country) {
    const bool listed = std::ranges::any_of(
        countries, [&](const qn::api::Country& c) { return c.country == *selected; });
    // An empty list cannot rule a selection out, so it stands. With "de" selected, a list of "nl"
    // and "fi" and no default, the result is "nl".
    if (countries.empty() || listed) {
      return selected;
    }
  }
  if (default_country) {
    return default_country;
  }
  if (countries.empty()) {
    return std::nullopt;
  }
  return countries.front().country;
}

std::optional<std::string> App::time_left() const {
  if (status && status->plan_time_left) {
    // An empty text in the status means no time to show, and ends the search without trying the
    // user's plan.
    if (status->plan_time_left->empty()) {
      return std::nullopt;
    }
    return status->plan_time_left;
  }
  if (user && user->plan && user->plan->time_left && !user->plan->time_left->empty()) {
    return user->plan->time_left;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, qn::api::PaymentMethod>> find_trial_offer(
    const std::vector<qn::api::Plan>& plans) {
  for (const auto& plan : plans) {
    for (const auto& method : plan.payment_methods) {
      if (method.id == "trial") {
        return std::pair{plan.slug, method};
      }
    }
  }
  return std::nullopt;
}

void App::start_trial() {
  if (payment.pending_method) {
    return;
  }
  const auto* plans = loaded_value(payment.plans);
  // Plans that are not loaded count as no offer; the Payment screen opened below then requests
  // them.
  if (auto offer = plans ? find_trial_offer(*plans) : std::nullopt) {
    payment.payment_error.reset();
    send(cmd::Checkout{std::move(offer->first), "trial", region_or_empty(environment())});
    return;
  }
  open_screen(screen::Payment{});
}

void App::ping_if_stale() {
  const Instant now = this->now();
  // A last_ping in the future counts as recent.
  const bool stale = !last_ping || now - *last_ping > ping_age_limit;
  if (stale && !ping_running) {
    // Stamped at the start rather than on the answer, so the hour runs from the request.
    last_ping = now;
    ping_running = true;
    send(cmd::PingServers{false});
  }
}

void App::open_screen(Screen next) {
  // The visit must come before the move, since it still reads next, such as a ticket's slug.
  std::visit(OnEnter{*this}, next);
  screen = std::move(next);
}

void App::logic(WindowControl& window) {
  // Read before the events are handled, as they can change both the waiting flag and the token.
  const bool waited_without_token = login.google_waiting && !config.token;
  handle_backend_events();
  tray_tick(window);
  if (waited_without_token && config.token) {
    window.raise();
  }
}

void App::check_window_size(bool maximized, float width, float height) {
  const Instant now = this->now();
  if (now - last_size_check <= size_check_interval) {
    return;
  }
  // Stamped even when maximized or unchanged, so the next look is again over two seconds away.
  last_size_check = now;
  if (maximized) {
    return;
  }
  // Rounding keeps fractions of a unit from causing saves: 800.3 and 799.8 both give 800.
  const store::WindowSize size{std::round(width), std::round(height)};
  if (config.window != size) {
    config.window = size;
    save_config();
  }
}

void App::on_exit() {
  disconnect_and_wait();
  browser_worker_->finish(BrowserWorker::exit_wait);
}

void App::disconnect_and_wait() {
  // Connecting counts as well as Connected, so an attempt under way is also ended. The sleep
  // blocks the calling thread.
  if (std::holds_alternative<connection::Disconnected>(connection)) {
    return;
  }
  send(cmd::Disconnect{});
  std::this_thread::sleep_for(disconnect_grace);
}

}  // namespace quorvanet::gui
