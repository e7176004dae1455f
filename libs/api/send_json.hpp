#pragma once

// The one writer of request bodies: pretty JSON (two spaces, `"key": value`, "{}"
// when empty, no final line feed), sent with a fixed length as UTF-8 JSON.

#include <string_view>

#include "api/http_agent.hpp"
#include "base/json/codec.hpp"
#include "base/json/value.hpp"

namespace qn::api {

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

template <class T>
RequestBody send_json(const T& body) {
  return {std::string(kJsonContentType), json::to_text(body, json::Style::Pretty)};
}

// An object built at run time: its keys go out in ascending byte order, whatever
// the order they were given in.
RequestBody send_json(json::Object members);

}  // namespace qn::api
