#pragma once

// One HTTP reply of the service API and how it becomes a payload record or an
// ApiError: a 2xx reply is an envelope that must say ok and carry data; any other
// status is Http with the service's error text or the start of a plain-text body.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "api/envelope.hpp"
#include "api/error.hpp"

namespace qn::api {

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

struct Reply {
  std::uint16_t status = 0;
  std::vector<Header> headers;  // of the final head, in order
  std::string body;             // whole, within its limit; UTF-8 where the caller asked
};

inline bool is_success_status(std::uint16_t status) { return status >= 200 && status <= 299; }

// The Http error of a reply whose status is outside 200 to 299.
ApiError::Http failure_reply(const Reply& reply);
// A 2xx reply whose envelope read but holds no payload.
ApiError::Http empty_envelope(std::uint16_t status, std::optional<std::string> error);

template <class T>
ApiResult<T> decode_reply(const Reply& reply) {
  if (!is_success_status(reply.status)) {
    return std::unexpected(failure_reply(reply));
  }
  auto envelope = Envelope<T>::deserialize(reply.body);
  if (!envelope) {
    return std::unexpected(ApiError::BadResponse{fmt::format("{}", envelope.error())});
  }
  if (envelope->ok && envelope->data) {
    return std::move(*envelope->data);
  }
  return std::unexpected(empty_envelope(reply.status, std::move(envelope->error)));
}

}  // namespace qn::api
