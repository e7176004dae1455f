/*
 * Gives the number held by a buffered value as a Number of the same kind, or nothing for other
 * values.
 */
#include "base/json/codec.hpp"

namespace qn::json {

std::optional<Number> number_of(const Value& value) {
  if (const auto* u = value.get<std::uint64_t>()) {
    return Number{*u};
  }
  if (const auto* i = value.get<std::int64_t>()) {
    return Number{*i};
  }
  if (const auto* f = value.get<double>()) {
    return Number{*f};
  }
  return std::nullopt;
}

}  // namespace qn::json
