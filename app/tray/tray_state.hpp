#pragma once

// What the tray shows and what its clicks ask for. The GUI thread builds every
// state (its texts already translated) and carries out every command; the tray
// thread only reads its own copy of the last state.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "gui/shell/app_types.hpp"

namespace quorvanet::gui {
class App;
}

namespace quorvanet::tray {

struct TrayServer {
  std::string label;  // the country's name, with " · {n} ms" when measured
  std::string code;
  bool current = false;
  friend bool operator==(const TrayServer&, const TrayServer&) = default;
};

// Connection status as the tray shows it.
inline constexpr std::uint8_t status_off = 0;
inline constexpr std::uint8_t status_connecting = 1;
inline constexpr std::uint8_t status_on = 2;

struct TrayState {
  std::string tool_tip;
  std::string label_open;
  std::string label_connect;
  std::string label_disconnect;
  std::string label_servers;
  std::string label_routing;
  std::string label_devices;
  std::string label_account;
  std::string label_settings;
  std::string label_support;
  std::string label_quit;
  std::vector<TrayServer> servers;  // by name
  bool signed_in = false;
  std::uint8_t status = status_off;

  // Defined with the GUI: the tray itself never sees the App.
  static TrayState from_app(const gui::App& app);
  friend bool operator==(const TrayState&, const TrayState&) = default;
};

inline bool tray_state_eq(const TrayState& a, const TrayState& b) { return a == b; }

namespace command {

struct ToggleConnection {
  friend bool operator==(const ToggleConnection&, const ToggleConnection&) = default;
};
struct ConnectCountry {
  std::string code;
  friend bool operator==(const ConnectCountry&, const ConnectCountry&) = default;
};
struct Show {
  friend bool operator==(const Show&, const Show&) = default;
};
struct Open {
  gui::Screen screen;
  friend bool operator==(const Open&, const Open&) = default;
};
struct Quit {
  friend bool operator==(const Quit&, const Quit&) = default;
};

}  // namespace command

using TrayCommand = std::variant<command::ToggleConnection, command::ConnectCountry, command::Show,
                                 command::Open, command::Quit>;

}  // namespace quorvanet::tray
