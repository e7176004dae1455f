/*
 * Gives the ping entry its debug text and the tunnel state its JSON form. Reading and writing a
 * state both go through tunnel_state_names, whose positions must match the enumerators' values.
 */
#include "helper/messages.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"

namespace qn::helper {

std::string debug_text(const PingEntry& entry) {
  return fmt::format("PingEntry {{ host: {}, ms: {} }}", debug_str(entry.host),
                     debug_option(entry.ms));
}

}  // namespace qn::helper

namespace qn::json {
namespace {

Parsed<helper::TunnelState> state_named(std::string_view name) {
  const auto& names = helper::tunnel_state_names;
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) {
    return fail(unknown_variant(name, names));
  }
  // The position in the table is the enumerator's value: "stopped" is found at index 2, which is
  // TunnelState::Stopped.
  return static_cast<helper::TunnelState>(it - names.begin());
}

}  // namespace

Parsed<helper::TunnelState> Codec<helper::TunnelState>::read(const Value& v) {
  if (const auto* name = v.get<std::string>()) {
    return state_named(*name);
  }
  if (const auto* members = v.get<Object>()) {
    if (members->size() != 1) {
      return fail(invalid_value("map", "map with a single key"));
    }
    const auto& [name, unit] = members->front();
    // The name is judged before the value, so an unknown name with a non-null value reports the
    // unknown name.
    const auto state = QN_TRY(state_named(name));
    if (!unit.is_null()) {
      return fail(invalid_type(describe(unit), "unit"));
    }
    return state;
  }
  return fail(invalid_type(describe(v), expected()));
}

void Codec<helper::TunnelState>::write(Writer& w, helper::TunnelState state) {
  w.string(helper::tunnel_state_names[static_cast<std::size_t>(state)]);
}

}  // namespace qn::json
