// The tray's side on the GUI thread: the state it shows, built from the App each
// frame, and the App operations its menu asks for.

#include <fmt/format.h>

#include <algorithm>

#include "gui/shell/app.hpp"
#include "i18n/countries.hpp"
#include "i18n/tr.hpp"

namespace quorvanet {

namespace {

namespace cmd = qn::backend::command;
using gui::App;

// Only Connected names the country; states other than Connecting and Connected get the off text.
std::string tip_for(const gui::ConnectionState& state, entry::Lang lang) {
  if (std::holds_alternative<gui::connection::Connecting>(state)) {
    return std::string(i18n::tr(lang, "tray_tip_connecting"));
  }
  if (const auto* on = std::get_if<gui::connection::Connected>(&state)) {
    return i18n::format_args_i18n(i18n::tr(lang, "tray_tip_on"),
                                  {i18n::country_name(on->country, lang)});
  }
  return std::string(i18n::tr(lang, "tray_tip_off"));
}

std::uint8_t tray_status(const gui::ConnectionState& state) {
  if (std::holds_alternative<gui::connection::Connecting>(state)) {
    return tray::status_connecting;
  }
  if (std::holds_alternative<gui::connection::Connected>(state)) {
    return tray::status_on;
  }
  return tray::status_off;
}

// Sorted by name before a latency is appended, so latencies never reorder it.
std::vector<tray::TrayServer> tray_servers(const App& app) {
  const auto current = app.current_country();
  std::vector<tray::TrayServer> servers;
  servers.reserve(app.countries.size());
  for (const auto& country : app.countries) {
    // The code stays beside the translated name: latencies are looked up by it, and ConnectCountry
    // carries a code too.
    servers.push_back({i18n::country_name(country.country, app.lang), country.country,
                       current == country.country});
  }
  // Compares the translated names, so the order can change with the language; equal names keep the
  // App's order.
  std::stable_sort(servers.begin(), servers.end(),
                   [](const auto& a, const auto& b) { return a.label < b.label; });
  for (auto& server : servers) {
    const auto latency = app.latencies.find(server.code);
    // A country without an entry, or with an empty one, keeps its bare name.
    if (latency != app.latencies.end() && latency->second) {
      server.label += fmt::format(" \u00b7 {} ms", *latency->second);
    }
  }
  return servers;
}

// Carries out one menu command, chosen by overload. std::visit needs an overload for each command
// type, so a new type does not compile until it is handled here.
struct CarryOut {
  App& app;
  gui::WindowControl& window;

  void operator()(const tray::command::ToggleConnection&) const { app.toggle_connection(); }
  void operator()(const tray::command::ConnectCountry& chosen) const {
    app.config.selected_country = chosen.code;
    app.save_config();
    // Disconnected first, so that the toggle connects to the chosen country.
    if (!std::holds_alternative<gui::connection::Disconnected>(app.connection)) {
      // Set here without waiting for the back end's answer, as toggle_connection runs in the same
      // call.
      app.connection = gui::connection::Disconnected{};
      app.send(cmd::Disconnect{});
    }
    app.toggle_connection();
  }
  void operator()(const tray::command::Show&) const { window.raise(); }
  void operator()(const tray::command::Open& open) const {
    window.raise();
    // Signed out, the window only comes forward.
    if (app.config.token) {
      app.open_screen(open.screen);
    }
  }
  // The window's exit path disconnects and waits, drops the tray and ends with 0.
  void operator()(const tray::command::Quit&) const {
    // Set before the close, since the exit path ends the process with this value.
    app.exit_status = 0;
    window.close();
  }
};

}  // namespace

// Builds the whole state anew, texts included, so a change of language reaches the tray like any
// other change.
tray::TrayState tray::TrayState::from_app(const App& app) {
  const auto text = [&](std::string_view key) { return std::string(i18n::tr(app.lang, key)); };
  TrayState state;
  state.tool_tip = tip_for(app.connection, app.lang);
  state.label_open = text("tray_open");
  state.label_connect = text("tray_connect");
  state.label_disconnect = text("tray_disconnect");
  state.label_servers = text("tray_servers");
  state.label_routing = text("section_routing");
  state.label_devices = text("nav_devices");
  state.label_account = text("nav_account");
  state.label_settings = text("nav_settings");
  state.label_support = text("nav_support");
  state.label_quit = text("tray_quit");
  state.servers = tray_servers(app);
  // Tells only whether a token exists; the token itself stays in the App.
  state.signed_in = app.config.token.has_value();
  state.status = tray_status(app.connection);
  return state;
}

void gui::App::tray_tick(gui::WindowControl& window) {
  if (screenshot) {
    return;
  }
  if (!tray_started) {
    // Set before the attempt, so that a start that yields no tray is not repeated in each frame.
    tray_started = true;
    tray.reset();
    tray = start_tray_(tray::TrayState::from_app(*this));
  }
  if (!tray) {
    return;
  }
  auto state = tray::TrayState::from_app(*this);
  // Compared with the tray's last state, so a frame without changes sends no update. Commands run
  // after this, so what they change shows at the next tick.
  if (!tray::tray_state_eq(state, tray->last_state())) {
    tray->update(std::move(state));
  }
  for (const auto& command : tray::drain_tray_commands(*tray)) {
    std::visit(CarryOut{*this, window}, command);
  }
}

}  // namespace quorvanet
