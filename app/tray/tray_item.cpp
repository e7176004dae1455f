/*
 * Serves the tray icon and its menu as two D-Bus objects that answer from one cached state and the
 * menu tree built from it. Requests arrive as callbacks while the tray thread processes the bus,
 * so the cached values need no lock. A new state replaces both values first and then sends signals
 * for what differs; the desktop reads the new values back through the getters and GetLayout.
 * Clicks take the other way: an activation or a menu event becomes a command in the GUI's queue.
 */
#include "tray/tray_item.hpp"

#include <algorithm>
#include <utility>

#include "tray/pixmap.hpp"

namespace quorvanet::tray {

namespace {

constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* menu_interface = "com.canonical.dbusmenu";
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
// The error name a caller gets back when it asks for a menu item or a property that does not
// exist.
constexpr const char* invalid_args = "org.freedesktop.DBus.Error.InvalidArgs";

using Pixmap = sdbus::Struct<std::int32_t, std::int32_t, std::vector<std::uint8_t>>;
using ToolTip = sdbus::Struct<std::string, std::vector<Pixmap>, std::string, std::string>;
using Event = sdbus::Struct<std::int32_t, std::string, sdbus::Variant, std::uint32_t>;

// Wraps the alternative that is held, not the MenuProperty itself, so the D-Bus type of the result
// follows the stored value.
sdbus::Variant to_variant(const MenuProperty& value) {
  return std::visit([](const auto& v) { return sdbus::Variant(v); }, value);
}

// An empty list asks for every property, as dbusmenu callers do when they do not filter.
bool wanted(const std::vector<std::string>& names, const std::string& name) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// The menu is built from state_ and ids_, so the class must declare both before menu_: members are
// initialised in declaration order. Exporting waits for the body because the callbacks capture
// this and read those members. When an export throws, the members already built are destroyed, and
// the exported objects go with them.
TrayItem::TrayItem(sdbus::IConnection& bus, TrayState state, TrayCommands::Sender commands,
                   std::function<void()> redraw)
    : state_(std::move(state)),
      menu_(build_menu(state_, ids_)),
      commands_(std::move(commands)),
      redraw_(std::move(redraw)),
      item_(sdbus::createObject(bus, item_path)),
      menu_object_(sdbus::createObject(bus, menu_path)) {
  export_item();
  export_menu();
}

void TrayItem::export_item() {
  // Makes a getter for a fixed string. The inner lambda keeps its own copy, since the parameter is
  // gone by the time the bus asks.
  auto text = [](std::string value) { return [value] { return value; }; };
  auto& item = *item_;
  item.registerProperty("Category")
      .onInterface(item_interface)
      .withGetter(text("ApplicationStatus"));
  item.registerProperty("Id").onInterface(item_interface).withGetter(text("Quorvanet"));
  item.registerProperty("Title").onInterface(item_interface).withGetter(text("Quorvanet"));
  item.registerProperty("Status").onInterface(item_interface).withGetter(text("Active"));
  item.registerProperty("WindowId").onInterface(item_interface).withGetter([] {
    return std::int32_t{0};
  });
  item.registerProperty("IconName").onInterface(item_interface).withGetter(text(""));
  // Reads state_ at the time of the request, so a desktop that asks again after NewIcon gets the
  // new colour.
  item.registerProperty("IconPixmap").onInterface(item_interface).withGetter([this] {
    return std::vector<Pixmap>{{icon_size, icon_size, tray_icon(state_.status)}};
  });
  for (const char* name : {"OverlayIconName", "AttentionIconName", "AttentionMovieName"}) {
    item.registerProperty(name).onInterface(item_interface).withGetter(text(""));
  }
  for (const char* name : {"OverlayIconPixmap", "AttentionIconPixmap"}) {
    item.registerProperty(name).onInterface(item_interface).withGetter([] {
      return std::vector<Pixmap>{};
    });
  }
  item.registerProperty("ToolTip").onInterface(item_interface).withGetter([this] {
    return ToolTip{std::string(), std::vector<Pixmap>{}, state_.tool_tip, std::string()};
  });
  item.registerProperty("ItemIsMenu").onInterface(item_interface).withGetter([] { return false; });
  item.registerProperty("Menu").onInterface(item_interface).withGetter([] {
    return sdbus::ObjectPath(menu_path);
  });

  item.registerMethod("Activate")
      .onInterface(item_interface)
      .withInputParamNames("x", "y")
      .implementedAs([this](std::int32_t, std::int32_t) { send(command::Show{}); });
  // The menu is the desktop's to show; a middle click and the wheel mean nothing here.
  item.registerMethod("ContextMenu")
      .onInterface(item_interface)
      .withInputParamNames("x", "y")
      .implementedAs([](std::int32_t, std::int32_t) {});
  item.registerMethod("SecondaryActivate")
      .onInterface(item_interface)
      .withInputParamNames("x", "y")
      .implementedAs([](std::int32_t, std::int32_t) {});
  item.registerMethod("Scroll")
      .onInterface(item_interface)
      .withInputParamNames("delta", "orientation")
      .implementedAs([](std::int32_t, const std::string&) {});

  // Signals without arguments: they only say that something changed, and the desktop then reads
  // the property again.
  for (const char* name :
       {"NewTitle", "NewIcon", "NewAttentionIcon", "NewOverlayIcon", "NewToolTip"}) {
    item.registerSignal(name).onInterface(item_interface);
  }
  item.registerSignal("NewStatus")
      .onInterface(item_interface)
      .withParameters<std::string>("status");
  // Publishes what was registered above, so every property, method and signal has to be declared
  // before this call.
  item.finishRegistration();
}

void TrayItem::export_menu() {
  auto& menu = *menu_object_;
  menu.registerProperty("Version").onInterface(menu_interface).withGetter([] {
    return std::uint32_t{3};
  });
  menu.registerProperty("TextDirection").onInterface(menu_interface).withGetter([] {
    return std::string("ltr");
  });
  menu.registerProperty("Status").onInterface(menu_interface).withGetter([] {
    return std::string("normal");
  });
  menu.registerProperty("IconThemePath").onInterface(menu_interface).withGetter([] {
    return std::vector<std::string>{};
  });

  // sd-bus refuses a vtable whose outputs are named while its inputs are not: every
  // method names both.
  menu.registerMethod("GetLayout")
      .onInterface(menu_interface)
      .withInputParamNames("parentId", "recursionDepth", "propertyNames")
      .withOutputParamNames("revision", "layout")
      .implementedAs(
          [this](std::int32_t parent, std::int32_t depth, const std::vector<std::string>& names) {
            // Revision and tree are read in one callback. No update() can run between them, so the
            // number always belongs to the layout sent with it. An unknown parent is answered with
            // an error, not with an empty layout.
            return std::tuple{revision_, layout(item_or_throw(parent), depth, names)};
          });
  menu.registerMethod("GetGroupProperties")
      .onInterface(menu_interface)
      .withInputParamNames("ids", "propertyNames")
      .withOutputParamNames("properties")
      .implementedAs(
          [this](const std::vector<std::int32_t>& ids, const std::vector<std::string>& names) {
            std::vector<sdbus::Struct<std::int32_t, Properties>> found;
            for (const std::int32_t id : ids) {
              // Unknown ids are left out of the answer without an error, unlike in GetLayout and
              // GetProperty.
              if (const MenuItem* item = find_item(menu_, id)) {
                // Depth 0 gives the item alone, and field 1 of that layout is its property map,
                // already filtered by names.
                found.emplace_back(id, layout(*item, 0, names).get<1>());
              }
            }
            return found;
          });
  menu.registerMethod("GetProperty")
      .onInterface(menu_interface)
      .withInputParamNames("id", "name")
      .withOutputParamNames("value")
      .implementedAs([this](std::int32_t id, const std::string& name) {
        const auto& properties = item_or_throw(id).properties;
        const auto at = properties.find(name);
        if (at == properties.end()) {
          throw sdbus::Error(invalid_args, "no such property: " + name);
        }
        return to_variant(at->second);
      });
  menu.registerMethod("Event")
      .onInterface(menu_interface)
      .withInputParamNames("id", "eventId", "data", "timestamp")
      .implementedAs(
          [this](std::int32_t id, const std::string& event, const sdbus::Variant&, std::uint32_t) {
            // Other events need no action here and are accepted silently.
            if (event == "clicked") {
              click(id);
            }
          });
  menu.registerMethod("EventGroup")
      .onInterface(menu_interface)
      .withInputParamNames("events")
      .withOutputParamNames("idErrors")
      .implementedAs([this](const std::vector<Event>& events) {
        // One bad id does not stop the group: with events for a known id and for 999, where 999 is
        // in no menu, the known one is handled and the answer is [999].
        std::vector<std::int32_t> unknown;
        for (const Event& event : events) {
          const std::int32_t id = event.get<0>();
          if (!find_item(menu_, id)) {
            unknown.push_back(id);
          } else if (event.get<1>() == "clicked") {
            click(id);
          }
        }
        return unknown;
      });
  // The menu is always up to date when shown.
  menu.registerMethod("AboutToShow")
      .onInterface(menu_interface)
      .withInputParamNames("id")
      .withOutputParamNames("needUpdate")
      .implementedAs([](std::int32_t) { return false; });
  menu.registerMethod("AboutToShowGroup")
      .onInterface(menu_interface)
      .withInputParamNames("ids")
      .withOutputParamNames("updatesNeeded", "idErrors")
      .implementedAs([this](const std::vector<std::int32_t>& ids) {
        std::vector<std::int32_t> unknown;
        for (const std::int32_t id : ids) {
          if (!find_item(menu_, id)) {
            unknown.push_back(id);
          }
        }
        // The first list is empty because no menu needs a refresh before it is shown; the second
        // names the ids that were not found.
        return std::tuple{std::vector<std::int32_t>{}, unknown};
      });

  menu.registerSignal("LayoutUpdated")
      .onInterface(menu_interface)
      .withParameters<std::uint32_t, std::int32_t>("revision", "parent");
  menu.registerSignal("ItemsPropertiesUpdated")
      .onInterface(menu_interface)
      .withParameters<std::vector<sdbus::Struct<std::int32_t, Properties>>,
                      std::vector<sdbus::Struct<std::int32_t, std::vector<std::string>>>>(
          "updatedProps", "removedProps");
  menu.finishRegistration();
}

// Compares before it assigns, since the old values are needed to tell what changed, and assigns
// before it signals, since a desktop may read back at once. If a signal throws, the new state is
// already in place but the later signals are not sent.
void TrayItem::update(TrayState state) {
  MenuItem menu = build_menu(state, ids_);
  const bool menu_changed = menu != menu_;
  const bool tip_changed = state.tool_tip != state_.tool_tip;
  // The icon has two looks, so only crossing into or out of status_on counts. Going from off (0)
  // to connecting (1) sends nothing; going from connecting (1) to on (2) sends NewIcon.
  const bool icon_changed = (state.status == status_on) != (state_.status == status_on);
  state_ = std::move(state);
  menu_ = std::move(menu);
  if (menu_changed) {
    // Raised before the signal so that it carries the number GetLayout will return. The count
    // starts at 1, so the first change announces revision 2. The root is named as parent, which
    // makes the whole tree stale.
    ++revision_;
    menu_object_->emitSignal("LayoutUpdated")
        .onInterface(menu_interface)
        .withArguments(revision_, root_id);
  }
  if (tip_changed) {
    item_->emitSignal("NewToolTip").onInterface(item_interface);
  }
  if (icon_changed) {
    item_->emitSignal("NewIcon").onInterface(item_interface);
  }
}

// Items without a command are ignored too. The pointer leads into menu_, which stays as it is
// during the call because sending only queues the command and asks for a frame.
void TrayItem::click(std::int32_t id) {
  // An id of an older layout that is gone now does nothing.
  if (const MenuItem* item = find_item(menu_, id); item && item->command) {
    // Passes a copy, so the item keeps its command for the next click.
    send(*item->command);
  }
}

void TrayItem::send(TrayCommand command) const {
  send_tray_command(commands_, std::move(command), redraw_);
}

// The reference points into menu_ and holds until the next update() replaces the tree. Called from
// a method callback, the exception becomes the D-Bus error reply.
const MenuItem& TrayItem::item_or_throw(std::int32_t id) const {
  const MenuItem* item = find_item(menu_, id);
  if (!item) {
    throw sdbus::Error(invalid_args, "no menu item " + std::to_string(id));
  }
  return *item;
}

// Depth -1 is the whole tree below the item, 0 the item alone.
TrayItem::Layout TrayItem::layout(const MenuItem& item, std::int32_t depth,
                                  const std::vector<std::string>& names) const {
  Properties properties;
  for (const auto& [name, value] : item.properties) {
    if (wanted(names, name)) {
      properties.emplace(name, to_variant(value));
    }
  }
  // Children travel as variants because a D-Bus signature cannot describe a type that contains
  // itself. At depth 0 the list stays empty even when the item has children.
  std::vector<sdbus::Variant> children;
  if (depth != 0) {
    for (const MenuItem& child : item.children) {
      // A negative depth is passed on unchanged and so never reaches 0. A positive one counts
      // down: 2 gives the children at 1 and the grandchildren at 0, where it stops. The name
      // filter applies at every level.
      children.emplace_back(layout(child, depth < 0 ? depth : depth - 1, names));
    }
  }
  return Layout{item.id, std::move(properties), std::move(children)};
}

}  // namespace quorvanet::tray
