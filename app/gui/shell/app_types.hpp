#pragma once

// The value types the application object is made of: connection state, screens,
// loadable values, toasts. Pure data; nothing here draws.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "api/records/devices.hpp"

namespace quorvanet::gui {

using Instant = std::chrono::steady_clock::time_point;

namespace connection {

struct Disconnected {
  friend bool operator==(const Disconnected&, const Disconnected&) = default;
};
struct Connecting {
  friend bool operator==(const Connecting&, const Connecting&) = default;
};
struct Connected {
  std::string country;  // country code
  std::string server;   // server address
  Instant since;
  friend bool operator==(const Connected&, const Connected&) = default;
};

}  // namespace connection

using ConnectionState =
    std::variant<connection::Disconnected, connection::Connecting, connection::Connected>;

namespace screen {

#define QN_GUI_PLAIN_SCREEN(Name)                               \
  struct Name {                                                 \
    friend bool operator==(const Name&, const Name&) = default; \
  }
QN_GUI_PLAIN_SCREEN(Home);
QN_GUI_PLAIN_SCREEN(Servers);
QN_GUI_PLAIN_SCREEN(Account);
QN_GUI_PLAIN_SCREEN(Payment);
QN_GUI_PLAIN_SCREEN(Redeem);
QN_GUI_PLAIN_SCREEN(Devices);
QN_GUI_PLAIN_SCREEN(Support);
struct Ticket {
  std::string slug;
  friend bool operator==(const Ticket&, const Ticket&) = default;
};
QN_GUI_PLAIN_SCREEN(NewTicket);
QN_GUI_PLAIN_SCREEN(Route);
QN_GUI_PLAIN_SCREEN(Bypass);
QN_GUI_PLAIN_SCREEN(Settings);
#undef QN_GUI_PLAIN_SCREEN

}  // namespace screen

// Equal when the variants are, and for Ticket the slugs too.
using Screen = std::variant<screen::Home, screen::Servers, screen::Account, screen::Payment,
                            screen::Redeem, screen::Devices, screen::Support, screen::Ticket,
                            screen::NewTicket, screen::Route, screen::Bypass, screen::Settings>;

// The variant's name ("Home", "Ticket", ...): the identity under which a screen
// keeps its own scroll position.
std::string_view screen_name(const Screen& screen);
// Home, Servers, Account, Devices and Settings; the others are stacked screens
// with a back link.
bool is_tab_screen(const Screen& screen);

namespace loadable {

struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Loading {
  friend bool operator==(const Loading&, const Loading&) = default;
};
template <class T>
struct Loaded {
  T value;
  friend bool operator==(const Loaded&, const Loaded&) = default;
};
struct Failed {
  std::string error;
  friend bool operator==(const Failed&, const Failed&) = default;
};

}  // namespace loadable

template <class T>
using Loadable =
    std::variant<loadable::Idle, loadable::Loading, loadable::Loaded<T>, loadable::Failed>;

// The held value of a loaded field; null in every other state.
template <class T>
const T* loaded_value(const Loadable<T>& field) {
  const auto* loaded = std::get_if<loadable::Loaded<T>>(&field);
  return loaded ? &loaded->value : nullptr;
}
template <class T>
bool is_loaded(const Loadable<T>& field) {
  return std::holds_alternative<loadable::Loaded<T>>(field);
}

struct Toast {
  std::string text;
  Instant created;
};

// A received pairing code and when it arrived, for its countdown.
struct PairingCode {
  qn::api::PairCode code;
  Instant received;
};

}  // namespace quorvanet::gui
