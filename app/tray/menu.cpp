/*
 * Turns a TrayState into the tree of menu items and finds items in it by id. Signed out, the menu
 * holds only the entries for opening and quitting; signed in, the connection toggle, the server
 * list and the screens come before them. Clickable items carry their TrayCommand, so an id is
 * enough to reach the command through find_item. The caller owns the CountryIds and must pass the
 * same one to every build, or the country ids would start over.
 */
#include "tray/menu.hpp"

#include <utility>

namespace quorvanet::tray {

namespace {

namespace id {
// These must differ from each other and from root_id, and stay below 100, where CountryIds begins.
constexpr std::int32_t toggle = 1;
constexpr std::int32_t servers = 2;
constexpr std::int32_t first_separator = 3;
constexpr std::int32_t routing = 4;
constexpr std::int32_t devices = 5;
constexpr std::int32_t account = 6;
constexpr std::int32_t settings = 7;
constexpr std::int32_t support = 8;
constexpr std::int32_t second_separator = 9;
constexpr std::int32_t open = 10;
constexpr std::int32_t quit = 11;
}  // namespace id

// Escapes the label itself, so callers pass plain text; escaping it beforehand would double the
// underscores twice.
MenuItem action(std::int32_t item_id, std::string_view label, TrayCommand command) {
  MenuItem item;
  item.id = item_id;
  item.properties.emplace("label", escape_access_keys(label));
  item.properties.emplace("enabled", true);
  item.command = std::move(command);
  return item;
}

MenuItem separator(std::int32_t item_id) {
  MenuItem item;
  item.id = item_id;
  // An explicit string, because a bare literal is a pointer and the variant also has a bool that a
  // pointer converts to.
  item.properties.emplace("type", std::string("separator"));
  return item;
}

MenuItem servers_menu(const TrayState& state, CountryIds& ids) {
  MenuItem menu;
  menu.id = id::servers;
  menu.properties.emplace("label", escape_access_keys(state.label_servers));
  // With no servers the entry stays in the menu but is greyed out.
  menu.properties.emplace("enabled", !state.servers.empty());
  menu.properties.emplace("children-display", std::string("submenu"));
  for (const TrayServer& server : state.servers) {
    // The id comes from the code, not the position, so a new order of servers changes no ids.
    MenuItem item = action(ids.of(server.code), server.label, command::ConnectCountry{server.code});
    item.properties.emplace("toggle-type", std::string("checkmark"));
    item.properties.emplace("toggle-state", std::int32_t{server.current ? 1 : 0});
    menu.children.push_back(std::move(item));
  }
  return menu;
}

}  // namespace

std::int32_t CountryIds::of(const std::string& code) {
  // A known code keeps its entry and next_ stands still: "de", "nl", "de" give 100, 101, 100.
  auto [at, added] = ids_.try_emplace(code, next_);
  if (added) {
    ++next_;
  }
  return at->second;
}

MenuItem build_menu(const TrayState& state, CountryIds& ids) {
  MenuItem root;
  root.id = root_id;
  root.properties.emplace("children-display", std::string("submenu"));
  auto& items = root.children;
  if (state.signed_in) {
    // Any other status, connecting included, offers to disconnect.
    const bool off = state.status == status_off;
    items.push_back(action(id::toggle, off ? state.label_connect : state.label_disconnect,
                           command::ToggleConnection{}));
    items.push_back(servers_menu(state, ids));
    items.push_back(separator(id::first_separator));
    items.push_back(action(id::routing, state.label_routing, command::Open{gui::screen::Route{}}));
    items.push_back(
        action(id::devices, state.label_devices, command::Open{gui::screen::Devices{}}));
    items.push_back(
        action(id::account, state.label_account, command::Open{gui::screen::Account{}}));
    items.push_back(
        action(id::settings, state.label_settings, command::Open{gui::screen::Settings{}}));
    items.push_back(
        action(id::support, state.label_support, command::Open{gui::screen::Support{}}));
    items.push_back(separator(id::second_separator));
  }
  items.push_back(action(id::open, state.label_open, command::Show{}));
  items.push_back(action(id::quit, state.label_quit, command::Quit{}));
  return root;
}

// Searches depth first, starting with the root itself. The pointer leads into the given tree and
// is valid only while that tree lives unchanged.
const MenuItem* find_item(const MenuItem& root, std::int32_t item_id) {
  if (root.id == item_id) {
    return &root;
  }
  for (const MenuItem& child : root.children) {
    if (const MenuItem* found = find_item(child, item_id)) {
      return found;
    }
  }
  return nullptr;
}

// "a_b" becomes "a__b"; the reserved size is only a lower bound.
std::string escape_access_keys(std::string_view label) {
  std::string escaped;
  escaped.reserve(label.size());
  for (const char c : label) {
    escaped += c;
    if (c == '_') {
      escaped += '_';
    }
  }
  return escaped;
}

}  // namespace quorvanet::tray
