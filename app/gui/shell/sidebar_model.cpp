/*
 * Derives from the App what the sidebar shows and draws nothing: each function reads the state
 * anew and returns plain values, so nothing is kept between frames. nav_rows supplies the rows,
 * and row_selected then judges each of them against the current screen. Data still loading holds
 * nothing up: a missing list gives no badge, or the trial card.
 */
#include "gui/shell/sidebar_model.hpp"

#include <algorithm>
#include <array>

#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

std::size_t open_tickets(const App& app) {
  const auto* tickets = loaded_value(app.support.tickets);
  if (tickets == nullptr) {
    return 0;
  }
  return static_cast<std::size_t>(std::ranges::count_if(
      *tickets, [](const qn::api::SupportTicket& t) { return t.status != "closed"; }));
}

// Turns a count of 0 into no badge at all.
std::optional<std::size_t> when_above_zero(std::size_t n) {
  return n > 0 ? std::optional(n) : std::nullopt;
}

}  // namespace

// Countries and open tickets show no badge at 0, but a loaded device list that is empty shows 0;
// only an unloaded one has no badge.
std::vector<NavRow> nav_rows(const App& app) {
  const auto* devices = loaded_value(app.devices.devices);
  return {
      {screen::Home{}, "house", "nav_home", std::nullopt, std::nullopt},
      {screen::Servers{}, "globe", "nav_servers", when_above_zero(app.countries.size()),
       std::nullopt},
      {screen::Account{}, "user", "nav_account", std::nullopt, std::nullopt},
      {screen::Devices{}, "smartphone", "nav_devices",
       devices ? std::optional(devices->devices.size()) : std::nullopt, std::nullopt},
      {screen::Settings{}, "settings", "nav_settings", std::nullopt, std::nullopt},
      {screen::Support{}, "message-circle", "nav_support", when_above_zero(open_tickets(app)),
       "sidebar_help"},
  };
}

bool row_selected(const NavRow& row, const Screen& current) {
  if (std::holds_alternative<screen::Support>(row.screen)) {
    return std::holds_alternative<screen::Support>(current) ||
           std::holds_alternative<screen::Ticket>(current) ||
           std::holds_alternative<screen::NewTicket>(current);
  }
  if (std::holds_alternative<screen::Settings>(row.screen)) {
    return std::holds_alternative<screen::Settings>(current) ||
           std::holds_alternative<screen::Route>(current) ||
           std::holds_alternative<screen::Bypass>(current);
  }
  // Payment matches no row, so nothing is lit there.
  return row.screen == current;
}

TextLook plan_label(const App& app, const Palette& p) {
  // Any missing step, or an empty name, falls back to the free plan's label; the colour follows
  // is_premium alone.
  const bool named = app.user && app.user->plan && !app.user->plan->name.empty();
  return {named ? app.user->plan->name : std::string(i18n::tr(app.lang, "plan_free")),
          app.is_premium() ? p.accent : p.text_muted};
}

Promo promo_of(const App& app) {
  auto text = [&](std::string_view key) { return std::string(i18n::tr(app.lang, key)); };
  if (app.is_premium()) {
    const std::string left = app.time_left().value_or(text("unknown"));
    // args only views left, which has to live until the text is formatted.
    const std::array<std::string_view, 1> args{left};
    return {text("promo_active_title"), i18n::format_args_i18n(text("promo_active_sub"), args)};
  }
  const auto* plans = loaded_value(app.payment.plans);
  // Until the plans are loaded the trial is offered; the plain card needs a loaded list without a
  // trial offer.
  if (plans == nullptr || find_trial_offer(*plans)) {
    return {text("home_trial_banner_title"), text("home_trial_banner_subtitle"), true};
  }
  return {text("promo_title"), text("promo_sub")};
}

StatusLook status_look(const App& app, const Palette& p) {
  if (std::holds_alternative<connection::Connected>(app.connection)) {
    return {p.success, "home_status_eyebrow_connected", true};
  }
  if (std::holds_alternative<connection::Connecting>(app.connection)) {
    return {p.accent_light, "home_status_eyebrow_connecting"};
  }
  return {p.border_strong, "home_status_eyebrow_disconnected"};
}

}  // namespace quorvanet::gui
