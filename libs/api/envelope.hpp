#pragma once

// The reply envelope around every JSON body of the service API: "ok", the payload
// under "data" (read whenever present and not null, whatever "ok" says) and "error".

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json/record.hpp"

namespace qn::api {

template <class T>
struct Envelope {
  bool ok = false;
  std::optional<T> data;
  std::optional<std::string> error;

  friend bool operator==(const Envelope&, const Envelope&) = default;

  static constexpr auto json_record = json::record<Envelope>(
      "Envelope", json::defaulted("ok", &Envelope::ok), json::nullable("data", &Envelope::data),
      json::defaulted("error", &Envelope::error));

  // One envelope filling the whole body; the error text ends with its position.
  static Result<Envelope> deserialize(std::string_view body) {
    return json::from_text<Envelope>(body);
  }
};

// For replies without a payload record (and error replies): "data" as any value.
using UntypedEnvelope = Envelope<json::Value>;

}  // namespace qn::api
