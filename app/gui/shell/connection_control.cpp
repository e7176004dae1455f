// The only place that starts or stops a connection: the button, the tray, the
// server lists and the premium follow-up all come through here. The state moves
// before the command is posted, so the frame of the click already shows it.

#include <string>
#include <utility>
#include <vector>

#include "backend/home_country.hpp"
#include "fixtures/sample_server.hpp"
#include "gui/shell/app.hpp"
#include "i18n/tr.hpp"
#include "store/routing_settings.hpp"

namespace quorvanet::gui {

namespace {

namespace cmd = qn::backend::command;

constexpr std::size_t max_candidates = 4;

// The countries the back end tries in order: the chosen one, the service's
// default, then the list's order.
std::vector<std::string> connect_candidates(const App& app, const std::string& chosen) {
  std::vector<std::string> candidates;
  qn::backend::push_unique_code(candidates, chosen);
  if (app.default_country) {
    qn::backend::push_unique_code(candidates, *app.default_country);
  }
  for (const auto& country : app.countries) {
    qn::backend::push_unique_code(candidates, country.country);
  }
  if (candidates.size() > max_candidates) {
    candidates.resize(max_candidates);
  }
  return candidates;
}

}  // namespace

bool App::connect_allowed() const {
  // Without a back end (screenshot mode) or before the account is known, the
  // back end decides; a refusal then comes from the service.
  return !backend || (!status && !user) || is_premium();
}

qn::engine::RoutingSpec App::routing_spec() const {
  std::optional<qn::backend::HeldRoutingList> held;
  if (routing_list_slug) {
    held = qn::backend::HeldRoutingList{*routing_list_slug, routing_rules};
  }
  return qn::backend::build_routing_spec(store::routing_settings(config), held, environment());
}

void App::toggle_connection() {
  if (!std::holds_alternative<connection::Disconnected>(connection)) {
    connect_when_premium = false;
    connection = connection::Disconnected{};
    send(cmd::Disconnect{});
    return;
  }
  const auto chosen = current_country();
  if (!chosen) {
    toast(i18n::tr(lang, "toast_select_server"));
    return;
  }
  if (!connect_allowed()) {
    connect_when_premium = true;
    toast(i18n::tr(lang, "toast_subscription_required"));
    send(cmd::RefreshAccount{});
    open_screen(screen::Payment{});
    return;
  }
  if (!backend) {
    connection =
        connection::Connected{*chosen, std::string(fixtures::sample_server_address), now()};
    return;
  }
  connection = connection::Connecting{};
  send(cmd::Connect{connect_candidates(*this, *chosen), routing_spec()});
}

void App::select_country(std::string code) {
  const bool changed = config.selected_country != code;
  config.selected_country = std::move(code);
  save_config();
  open_screen(screen::Home{});
  if (!changed || std::holds_alternative<connection::Disconnected>(connection)) {
    return;
  }
  // A Connect replaces the running attempt or tunnel in the back end; a refused
  // one would leave it up behind a window that says "Not protected".
  if (!connect_allowed()) {
    send(cmd::Disconnect{});
  }
  connection = connection::Disconnected{};
  toggle_connection();
}

}  // namespace quorvanet::gui
