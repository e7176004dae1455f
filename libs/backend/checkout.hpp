#pragma once

// Buying a plan: the service either completes the purchase at once (a trial, a
// balance) or sends a payment page, which is opened in the browser while the
// payment wait watches the subscription status.

#include <asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include "backend/context.hpp"
#include "backend/messages.hpp"

namespace qn::backend {

// The GUI reopens the payment address of PaymentWait, so an address the browser
// opener would refuse ends the checkout instead.
inline constexpr std::string_view kRefusedPaymentAddress =
    "the service sent a payment address that is not http or https";

// CheckoutBusy(method) before the call and CheckoutBusy(none) after it; then
// CheckoutFailed, or the completed purchase's events and the account refresh, or
// the payment page opened and the payment wait started.
asio::awaitable<void> checkout_task(std::shared_ptr<BackendContext> ctx, command::Checkout order);

}  // namespace qn::backend
