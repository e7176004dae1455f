#pragma once

// The tray's menu as a tree of items with the properties the desktop's menu
// protocol reads. Fixed items keep fixed ids; a country's id is tied to its code for
// the tray's life and never reused, so a click on a menu drawn before an update
// can never pick another country.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tray/tray_state.hpp"

namespace quorvanet::tray {

using MenuProperty = std::variant<std::string, bool, std::int32_t>;

struct MenuItem {
  std::int32_t id = 0;
  std::map<std::string, MenuProperty> properties;
  std::vector<MenuItem> children;
  std::optional<TrayCommand> command;  // what a click sends; none for the others
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

inline constexpr std::int32_t root_id = 0;

class CountryIds {
 public:
  // The code's id, handed out on its first sight.
  std::int32_t of(const std::string& code);

 private:
  std::map<std::string, std::int32_t, std::less<>> ids_;
  std::int32_t next_ = 100;  // above every fixed item
};

// The root (id 0) with the menu of `state` below it.
MenuItem build_menu(const TrayState& state, CountryIds& ids);

// The item with `id` in the tree under `root`; null when there is none.
const MenuItem* find_item(const MenuItem& root, std::int32_t id);

// An underscore marks an access key in a label: a literal one is doubled.
std::string escape_access_keys(std::string_view label);

}  // namespace quorvanet::tray
