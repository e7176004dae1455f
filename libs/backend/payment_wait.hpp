#pragma once

// Recognising a purchase made on a payment page: the subscription status is
// polled until it shows the purchase, or until the wait's limit.

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "api/records/account.hpp"
#include "backend/context.hpp"

namespace qn::backend {

// True when `now` shows a purchase against `baseline` (the status read when the
// wait began, none when that read failed): premium without a baseline, premium
// after not premium, or still premium with another expiry (absent and present
// differ).
bool purchase_done(const std::optional<api::UserStatus>& baseline, const api::UserStatus& now);

// Reads the baseline, then polls until a purchase shows (UserStatus,
// PaymentWait(none), PaymentCompleted, Notice PaymentSuccess, then a whole
// account refresh) or the limit passes (PaymentWait(none), Notice
// PaymentTimeout). An abort ends it at its next wait without another event.
asio::awaitable<void> payment_wait(std::shared_ptr<BackendContext> ctx);

}  // namespace qn::backend
