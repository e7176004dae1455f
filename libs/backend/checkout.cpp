/*
 * An order is sent to the service, and the address in the reply decides what follows. An address
 * with the paid path means the purchase is done, so a notice, a completion event and an account
 * refresh follow. Any other permitted address is opened in the browser, and a wait for the payment
 * begins.
 */
#include "backend/checkout.hpp"

#include "api/xdg_opener.hpp"
#include "backend/account_refresh.hpp"
#include "backend/browser_open.hpp"
#include "backend/request_frame.hpp"
#include "base/log.hpp"

namespace qn::backend {

namespace {

// In a redirect, the service's sign that the purchase is already complete.
constexpr std::string_view kPaidPath = "/payment/success";
constexpr std::string_view kTrialMethod = "trial";

}  // namespace

asio::awaitable<void> checkout_task(std::shared_ptr<BackendContext> ctx, command::Checkout order) {
  send_event(*ctx, event::CheckoutBusy{order.payment_method});
  // The order is copied, not moved, because its payment method is needed again after the reply.
  auto job = [api = ctx->api, order] {
    return api->checkout(order.plan_slug, order.payment_method, order.country);
  };
  auto checkout = co_await run_request(ctx, std::move(job));
  // Cleared before the reply is looked at, so each return below leaves the GUI no longer busy.
  send_event(*ctx, event::CheckoutBusy{std::nullopt});
  if (!checkout) {
    if (checkout.error().is_stale()) {
      co_return;
    }
    const bool forbidden = checkout.error().status() == 403;
    send_event(*ctx, event::CheckoutFailed{checkout.error().text(), forbidden});
    co_return;
  }

  std::string url = std::move(checkout->redirect_url);
  // A match anywhere in the address counts, so "/payment/success?id=7" is taken as paid and no
  // browser opens.
  if (url.find(kPaidPath) != std::string::npos) {
    if (order.payment_method == kTrialMethod) {
      send_event(*ctx, event::Notice{toast::TrialStarted{}});
    } else {
      send_event(*ctx, event::Notice{toast::PaymentSuccess{}});
    }
    send_event(*ctx, event::PaymentCompleted{});
    // Fetches the profile, status and tickets again, so the GUI gets the state after the purchase.
    co_await refresh_account(ctx);
    co_return;
  }

  if (!api::open_in_browser_allowed(url)) {
    // The address came from the service; it is not logged.
    QN_WARN(backend_log_target, "checkout: refusing a payment address that is not http or https");
    send_event(*ctx, event::CheckoutFailed{std::string(kRefusedPaymentAddress), false});
    co_return;
  }
  // The address is copied here because the payment wait takes it next. That wait starts only after
  // the opener's job has ended.
  co_await open_in_browser(ctx, url);
  start_payment_wait(ctx, std::move(url));
}

}  // namespace qn::backend
