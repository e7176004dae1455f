/*
 * Turns a sign-in failure into display text by testing the variant's alternatives one after
 * another.
 */
#include "api/web_signin/error.hpp"

namespace qn::api::web_signin {

std::string WebSignInError::display() const {
  if (std::holds_alternative<Cancelled>(*this)) {
    return "cancelled";
  }
  if (std::holds_alternative<TimedOut>(*this)) {
    return "timed out";
  }
  if (const auto* denied = std::get_if<Denied>(this)) {
    return fmt::format("denied: {}", denied->value);
  }
  // Only Io is left here; std::get would throw for an alternative added without its own test
  // above.
  return std::get<Io>(*this).text;
}

}  // namespace qn::api::web_signin
