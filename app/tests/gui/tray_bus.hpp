/*
 * Plays the desktop's half of the tray protocol and turns busctl's answers into values a test can
 * compare. StandInWatcher serves its bus name from an event loop thread of its own, so its
 * callbacks store what arrives under a lock while the test thread reads it. On the other side
 * json() parses an answer, member() and at() walk it, giving a null value for an absent part, and
 * item_of() builds a tree of Item from what they find.
 */
#pragma once

// The desktop's side of the tray for tests: a stand-in StatusNotifierWatcher and
// host on a private bus, and menu layouts read from busctl's JSON.

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json/codec.hpp"

namespace quorvanet::tray::test {

using namespace std::chrono_literals;
using qn::json::Value;

// Serves as both the bus name and the interface name.
constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";

// The desktop's watcher and host: records registrations and the signals on the bus.
class StandInWatcher {
 public:
  // The event loop starts last, so no callback can run before the object and the signal match are
  // complete.
  StandInWatcher(const std::string& address, bool host) : host_(host) {
    bus_ = sdbus::createSessionBusConnectionWithAddress(address);
    bus_->requestName(watcher_interface);
    object_ = sdbus::createObject(*bus_, "/StatusNotifierWatcher");
    object_->registerMethod("RegisterStatusNotifierItem")
        .onInterface(watcher_interface)
        .withInputParamNames("service")
        .implementedAs([this](const std::string& service) {
          std::scoped_lock guard(lock_);
          registered_.push_back(service);
        });
    object_->registerProperty("IsStatusNotifierHostRegistered")
        .onInterface(watcher_interface)
        .withGetter([this] { return host_; });
    object_->finishRegistration();
    // The match names no sender, so the bus daemon's own signals arrive too; they are dropped
    // because they would upset the counts take_signals() waits for.
    signals_ = bus_->addMatch("type='signal'", [this](sdbus::Message& message) {
      if (message.getInterfaceName() == "org.freedesktop.DBus") {
        return;
      }
      std::string member = message.getMemberName();
      // The revision is the signal's first argument and is kept in the text, as in "LayoutUpdated
      // 7", so a test can check it by comparing strings.
      if (member == "LayoutUpdated") {
        std::uint32_t revision = 0;
        message >> revision;
        member += " " + std::to_string(revision);
      }
      std::scoped_lock guard(lock_);
      signals_seen_.push_back(std::move(member));
      seen_.notify_all();
    });
    bus_->enterEventLoopAsync();
  }
  // Stops the callbacks first: the lock and the lists are declared after bus_ and so are destroyed
  // before it.
  ~StandInWatcher() { bus_->leaveEventLoop(); }

  std::vector<std::string> registered() const {
    std::scoped_lock guard(lock_);
    return registered_;
  }
  // The signals seen since the last call, once `count` have come or at the deadline.
  std::vector<std::string> take_signals(std::size_t count, std::chrono::milliseconds wait = 3s) {
    std::unique_lock guard(lock_);
    // Waiting releases the lock so the callback can add signals. `count` is a minimum: more may be
    // returned, or fewer once the deadline passes.
    seen_.wait_for(guard, wait, [&] { return signals_seen_.size() >= count; });
    return std::exchange(signals_seen_, {});
  }

 private:
  const bool host_;
  std::unique_ptr<sdbus::IConnection> bus_;
  std::unique_ptr<sdbus::IObject> object_;
  sdbus::Slot signals_;
  mutable std::mutex lock_;
  std::condition_variable seen_;
  std::vector<std::string> registered_;    // guarded by lock_
  std::vector<std::string> signals_seen_;  // guarded by lock_
};

// Accepts either signedness the parser may have chosen; anything else fails the test and gives -1.
inline std::int64_t integer(const Value& value) {
  if (const auto* u = value.get<std::uint64_t>()) {
    return static_cast<std::int64_t>(*u);
  }
  if (const auto* i = value.get<std::int64_t>()) {
    return *i;
  }
  ADD_FAILURE() << "not an integer";
  return -1;
}

// The result refers into `object`, or to a static null value, so copy it before a temporary
// `object` dies. Lookups can be nested without checks in between.
inline const Value& member(const Value& object, std::string_view key) {
  static const Value missing;
  if (const auto* members = object.get<qn::json::Object>()) {
    for (const auto& [name, value] : *members) {
      if (name == key) {
        return value;
      }
    }
  }
  return missing;
}

inline const Value& at(const Value& array, std::size_t index) {
  static const Value missing;
  const auto* items = array.get<qn::json::Array>();
  return items && index < items->size() ? (*items)[index] : missing;
}

// Text that does not parse fails the test but still returns a null value, so the caller goes on.
inline Value json(std::string_view text) {
  auto value = qn::json::from_text<Value>(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Value();
}

// One menu item as busctl shows it: [id, {name: {type, data}}, [{type, data}...]].
struct Item {
  std::int64_t id = -1;
  // Holds each property's bare data, with busctl's type wrapper already removed.
  std::map<std::string, Value> properties;
  std::vector<Item> children;

  // An absent property and one that is not a string both give "".
  std::string text(const std::string& name) const {
    const auto found = properties.find(name);
    const auto* s = found == properties.end() ? nullptr : found->second.get<std::string>();
    return s ? *s : "";
  }
  // Looks at direct children and returns the first match, or null. The pointer is into this item,
  // so it dies with it or when the item is assigned anew.
  const Item* child_labelled(const std::string& label) const {
    for (const Item& child : children) {
      if (child.text("label") == label) {
        return &child;
      }
    }
    return nullptr;
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const Item& child : children) {
      // Any child that has a "type" property counts as a separator, whatever the property's value.
      out.push_back(child.properties.contains("type") ? "--" : child.text("label"));
    }
    return out;
  }
};

// Recurses through the children, which arrive as variants and so need their "data" taken out
// first. A missing property map or child list leaves that part empty.
inline Item item_of(const Value& data) {
  Item item;
  item.id = integer(at(data, 0));
  if (const auto* properties = at(data, 1).get<qn::json::Object>()) {
    for (const auto& [name, typed] : *properties) {
      item.properties.emplace(name, member(typed, "data"));
    }
  }
  if (const auto* children = at(data, 2).get<qn::json::Array>()) {
    for (const Value& child : *children) {
      item.children.push_back(item_of(member(child, "data")));
    }
  }
  return item;
}

}  // namespace quorvanet::tray::test
