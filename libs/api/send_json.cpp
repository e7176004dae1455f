/*
 * Sorts the keys of a run-time object, stably, so equal keys keep their given order, then writes
 * it.
 */
#include "api/send_json.hpp"

#include <algorithm>

namespace qn::api {

RequestBody send_json(json::Object members) {
  std::ranges::stable_sort(members, {}, &json::Member::first);
  return send_json(json::Value(std::move(members)));
}

}  // namespace qn::api
