/*
 * Checks which translation key belongs to each kind of toast, through one table of kinds and
 * expected keys.
 */
#include "backend/messages.hpp"

#include <gtest/gtest.h>

namespace qn::backend {
namespace {

TEST(TranslationKey, EveryKindHasItsKey) {
  struct Case {
    ToastKind kind;
    std::optional<std::string_view> want;
  };
  // GoogleError is the one kind here whose key depends on its content: three known codes have
  // their own keys, and other codes, the empty one included, get the generic key. Text is shown as
  // it stands, so it has no key.
  const Case cases[] = {
      {toast::TryingNext{}, "toast_trying_next"},
      {toast::CountryFailover{"de", "nl"}, "toast_country_failover"},
      {toast::ConnectedViaFallback{"de", "nl"}, "toast_connected_via_fallback"},
      {toast::AllFailed{}, "toast_all_failed"},
      {toast::ConnectFailed{"x"}, "toast_connect_failed"},
      {toast::AdminDenied{}, "toast_admin_denied"},
      {toast::PingFailed{}, "toast_ping_failed"},
      {toast::PaymentSuccess{}, "toast_payment_success"},
      {toast::PaymentTimeout{}, "toast_payment_timeout"},
      {toast::TrialStarted{}, "toast_trial_started"},
      {toast::RedeemSuccess{}, "redeem_success"},
      {toast::DeviceRemoved{}, "devices_removed"},
      {toast::OtherVpn{"wg0"}, "toast_other_vpn"},
      {toast::SessionExpired{}, "session_expired"},
      {toast::GoogleFailed{"x"}, "google_failed"},
      {toast::GoogleError{"unverified"}, "google_err_unverified"},
      {toast::GoogleError{"conflict"}, "google_err_conflict"},
      {toast::GoogleError{"disabled"}, "google_err_disabled"},
      // The code is compared exactly.
      {toast::GoogleError{"Conflict"}, "google_err_generic"},
      {toast::GoogleError{"conflict "}, "google_err_generic"},
      {toast::GoogleError{""}, "google_err_generic"},
      {toast::Text{"shown as it is"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The trace shows the index of the variant's alternative, not the table row, so all six
    // GoogleError rows print the same number.
    SCOPED_TRACE(c.kind.index());
    EXPECT_EQ(translation_key(c.kind), c.want);
  }
}

}  // namespace
}  // namespace qn::backend
