#pragma once

// The error of every service API operation: a reply with an unwanted status or
// envelope, a transport failure, or a body that does not read.

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

namespace qn::api {

namespace api_error {
struct Http {
  std::uint16_t status = 0;
  std::string body;
  friend bool operator==(const Http&, const Http&) = default;
};
struct Network {
  std::string text;
  friend bool operator==(const Network&, const Network&) = default;
};
struct BadResponse {
  std::string text;
  friend bool operator==(const BadResponse&, const BadResponse&) = default;
};
}  // namespace api_error

// The index is the variant's code: Http 0, Network 1, BadResponse 2.
struct ApiError : std::variant<api_error::Http, api_error::Network, api_error::BadResponse> {
  using Http = api_error::Http;
  using Network = api_error::Network;
  using BadResponse = api_error::BadResponse;
  using variant::variant;

  // The carried text, the one the user is shown: Http's body, else the text.
  const std::string& text() const;
  // "HTTP {}: {}", "network error: {}" or "bad response: {}".
  std::string display() const;
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

}  // namespace qn::api

template <>
struct fmt::formatter<qn::api::ApiError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const qn::api::ApiError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
