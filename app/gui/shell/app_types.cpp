/*
 * Tells which alternative a Screen holds, as a name or as a yes or no.
 */
#include "gui/shell/app_types.hpp"

#include <array>

namespace quorvanet::gui {

std::string_view screen_name(const Screen& screen) {
  // The order must match the alternatives of Screen, since the index picks the name: Ticket, at 7,
  // gives "Ticket".
  static constexpr std::array<std::string_view, std::variant_size_v<Screen>> names = {
      "Home",    "Servers", "Account",   "Payment", "Redeem", "Devices",
      "Support", "Ticket",  "NewTicket", "Route",   "Bypass", "Settings"};
  return names[screen.index()];
}

bool is_tab_screen(const Screen& screen) {
  return std::holds_alternative<screen::Home>(screen) ||
         std::holds_alternative<screen::Servers>(screen) ||
         std::holds_alternative<screen::Account>(screen) ||
         std::holds_alternative<screen::Devices>(screen) ||
         std::holds_alternative<screen::Settings>(screen);
}

}  // namespace quorvanet::gui
