#pragma once

// The tray on the bus: the StatusNotifierItem at /StatusNotifierItem and its menu
// (com.canonical.dbusmenu) at /MenuBar. It lives on the tray thread, which owns the
// connection: every call here and every callback runs there.

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "tray/menu.hpp"
#include "tray/tray.hpp"

namespace quorvanet::tray {

class TrayItem {
 public:
  // Exports both objects on `bus`; throws sdbus::Error when it cannot.
  TrayItem(sdbus::IConnection& bus, TrayState state, TrayCommands::Sender commands,
           std::function<void()> redraw);
  TrayItem(const TrayItem&) = delete;
  TrayItem& operator=(const TrayItem&) = delete;

  // Shows `state`, telling the desktop only what changed: the layout, the tool tip,
  // the icon. Throws sdbus::Error when a signal cannot be sent.
  void update(TrayState state);

 private:
  using Properties = std::map<std::string, sdbus::Variant>;
  using Layout = sdbus::Struct<std::int32_t, Properties, std::vector<sdbus::Variant>>;

  void export_item();
  void export_menu();
  void click(std::int32_t id);
  void send(TrayCommand command) const;
  const MenuItem& item_or_throw(std::int32_t id) const;
  Layout layout(const MenuItem& item, std::int32_t depth,
                const std::vector<std::string>& names) const;

  TrayState state_;
  CountryIds ids_;
  MenuItem menu_;
  std::uint32_t revision_ = 1;
  TrayCommands::Sender commands_;
  std::function<void()> redraw_;
  std::unique_ptr<sdbus::IObject> item_;
  std::unique_ptr<sdbus::IObject> menu_object_;
};

}  // namespace quorvanet::tray
