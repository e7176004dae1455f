/*
 * Applies a click on a routing card, saving only when the mode really changes; a home-row click
 * also gives the picker an empty query.
 */
#include "gui/shell/app.hpp"

namespace quorvanet::gui {

void App::choose_routing_mode(bool split, bool home_row) {
  if (config.bypass_enabled != split) {
    config.bypass_enabled = split;
    save_routing_change();
  }
  if (home_row) {
    picker_query = std::string();
  }
}

}  // namespace quorvanet::gui
