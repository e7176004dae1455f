#pragma once

// One connection to the sign-in's loopback listener: the browser comes back to "/"
// with the web site's grant or error, and gets a small result page; anything else
// gets 404 and decides nothing.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/host_state.hpp"
#include "api/web_signin/error.hpp"
#include "base/unique_fd.hpp"

namespace qn::api::web_signin {

// The result page's texts, already in the user's language.
struct SignInPageTexts {
  std::string done_title;
  std::string done_body;
  std::string cancelled;
  std::string failed;
  friend bool operator==(const SignInPageTexts&, const SignInPageTexts&) = default;
};

// A decided sign-in: the grant (64 lower-case hexadecimal characters), or
// Cancelled or Denied.
using CallbackOutcome = std::expected<std::string, WebSignInError>;

// How long one request head may take from the accept on.
inline constexpr std::chrono::seconds kRequestHeadTime{5};

// Reads one request head (within kRequestHeadTime of the call, never past
// `sign_in_deadline`), answers it and closes the connection. None: no decision.
std::optional<CallbackOutcome> serve_callback(UniqueFd connection, const SignInPageTexts& texts,
                                              MonoTime sign_in_deadline,
                                              const std::function<MonoTime()>& now);

// "&", "<" and ">" as entities, for element content.
std::string html_escape(std::string_view text);

}  // namespace qn::api::web_signin
