/*
 * Sends a gift or promo code through the request frame and answers with one RedeemResult, except
 * that a stale answer ends the task silently.
 */
#include "backend/redeem.hpp"

#include "backend/account_refresh.hpp"
#include "backend/request_frame.hpp"
#include "base/text.hpp"

namespace qn::backend {

asio::awaitable<void> redeem_task(std::shared_ptr<BackendContext> ctx, command::RedeemCode code) {
  // The trimmed copy lives in the job, independent of this coroutine's frame.
  auto job = [api = ctx->api, code = std::string(trim_white_space(code.code))] {
    return api->redeem(code);
  };
  auto redeemed = co_await run_request(ctx, std::move(job));
  if (!redeemed) {
    if (redeemed.error().is_stale()) {
      co_return;
    }
    send_event(*ctx, event::RedeemResult{redeemed.error().text()});
    co_return;
  }
  send_event(*ctx, event::RedeemResult{std::nullopt});
  co_await refresh_account(ctx);
}

}  // namespace qn::backend
