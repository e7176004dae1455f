/*
 * Maps a notice to its translation key: most kinds go through a table indexed by the variant's
 * position, so the table and ToastKind must keep the same order. GoogleError picks its key from
 * the code it carries.
 */
#include "backend/messages.hpp"

#include <array>

namespace qn::backend {

namespace {

// By variant index; GoogleError and Text have no fixed key.
constexpr std::array<std::string_view, std::variant_size_v<ToastKind>> fixed_keys = {
    "toast_trying_next",
    "toast_country_failover",
    "toast_connected_via_fallback",
    "toast_all_failed",
    "toast_connect_failed",
    "toast_admin_denied",
    "toast_ping_failed",
    "toast_payment_success",
    "toast_payment_timeout",
    "toast_trial_started",
    "redeem_success",
    "devices_removed",
    "toast_other_vpn",
    "session_expired",
    "google_failed",
    {},
    {},
};

std::string_view google_error_key(std::string_view code) {
  if (code == "unverified") {
    return "google_err_unverified";
  }
  if (code == "conflict") {
    return "google_err_conflict";
  }
  if (code == "disabled") {
    return "google_err_disabled";
  }
  // Unknown codes, an empty one included, end here.
  return "google_err_generic";
}

}  // namespace

std::optional<std::string_view> translation_key(const ToastKind& kind) {
  if (const auto* error = std::get_if<toast::GoogleError>(&kind)) {
    return google_error_key(error->code);
  }
  if (std::holds_alternative<toast::Text>(kind)) {
    return std::nullopt;
  }
  // OtherVpn, for example, has index 12 and gives "toast_other_vpn"; payload texts play no part in
  // the choice.
  return fixed_keys[kind.index()];
}

}  // namespace qn::backend
