#include "backend/home_country.hpp"
#include "gui/shell/app.hpp"

namespace quorvanet::gui {

void App::pick_home_country(const std::string& code) {
  const bool changed = qn::backend::home_country(config.home_country, environment()) != code;
  config.home_country = code;
  picker_query.reset();
  if (changed) {
    send(qn::backend::command::RefreshRoutingList{
        qn::backend::home_country(config.home_country, environment()), false});
  }
  // The same country is saved again and, while connected, pushed again.
  save_routing_change();
}

}  // namespace quorvanet::gui
