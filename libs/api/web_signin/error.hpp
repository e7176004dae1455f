#pragma once

// How a browser sign-in ends when it brings no grant.

#include <fmt/format.h>

#include <string>
#include <variant>

namespace qn::api::web_signin {

namespace web_signin_error {
struct Cancelled {
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct TimedOut {
  friend bool operator==(const TimedOut&, const TimedOut&) = default;
};
// The web site's error value, decoded.
struct Denied {
  std::string value;
  friend bool operator==(const Denied&, const Denied&) = default;
};
// A local failure.
struct Io {
  std::string text;
  friend bool operator==(const Io&, const Io&) = default;
};
}  // namespace web_signin_error

// The index is the variant's code: Cancelled 0, TimedOut 1, Denied 2, Io 3.
struct WebSignInError : std::variant<web_signin_error::Cancelled, web_signin_error::TimedOut,
                                     web_signin_error::Denied, web_signin_error::Io> {
  using Cancelled = web_signin_error::Cancelled;
  using TimedOut = web_signin_error::TimedOut;
  using Denied = web_signin_error::Denied;
  using Io = web_signin_error::Io;
  using variant::variant;

  // "cancelled", "timed out", "denied: {}" or the Io text itself.
  std::string display() const;
};

}  // namespace qn::api::web_signin

template <>
struct fmt::formatter<qn::api::web_signin::WebSignInError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const qn::api::web_signin::WebSignInError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
