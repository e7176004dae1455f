#pragma once

// The undo instructions of the host-change journal, one per change the session
// makes, in the journal file's form: an object tagged by "kind".

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/record.hpp"
#include "base/json/tagged.hpp"

namespace qn::net {
namespace undo {

// Runs through the allowed-command runner.
struct Cmd {
  std::vector<std::string> argv;
  static constexpr auto json_record = json::record<Cmd>("Cmd", json::required("argv", &Cmd::argv));
};

// Written back into the resolver file; then the copy kept across a reboot, if
// any, is removed.
struct File {
  std::string path;
  std::string content;
  std::optional<std::string> copy = std::nullopt;
  static constexpr auto json_record = json::record<File>(
      "File", json::required("path", &File::path), json::required("content", &File::content),
      json::defaulted("copy", &File::copy).omit_when_none());
};

// Written into a kernel setting under /proc/sys/net/.
struct Sysctl {
  std::string path;
  std::string value;
  static constexpr auto json_record = json::record<Sysctl>(
      "Sysctl", json::required("path", &Sysctl::path), json::required("value", &Sysctl::value));
};

// Another platform's resolver keys: never carried out here.
struct ScutilRemove {
  std::vector<std::string> keys;
  static constexpr auto json_record =
      json::record<ScutilRemove>("ScutilRemove", json::required("keys", &ScutilRemove::keys));
};

// Deleted through delete_route.
struct Route {
  std::string dest;
  std::uint8_t prefix = 0;
  std::optional<std::string> gateway;
  std::optional<std::uint32_t> if_index;
  bool scoped = false;
  static constexpr auto json_record = json::record<Route>(
      "Route", json::required("dest", &Route::dest), json::required("prefix", &Route::prefix),
      json::nullable("gateway", &Route::gateway), json::nullable("if_index", &Route::if_index),
      json::defaulted("scoped", &Route::scoped));
};

}  // namespace undo

using Undo = std::variant<undo::Cmd, undo::File, undo::Sysctl, undo::ScutilRemove, undo::Route>;

// Route { dest: "0.0.0.0", prefix: 1, gateway: None, if_index: Some(7), scoped: false }
std::string debug_form(const Undo& entry);

}  // namespace qn::net

template <>
struct qn::json::TaggedTraits<qn::net::Undo> {
  static constexpr std::string_view names[] = {"cmd", "file", "sysctl", "scutil_remove", "route"};
  static constexpr TagSpec spec{"kind", "internally tagged enum Undo", names};
};
