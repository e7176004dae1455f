/*
 * Watches the subscription status after a payment page opens and reports the purchase once the
 * status shows it. start_payment_wait takes the earlier wait's handle out of the context, aborts
 * it, announces the new address and spawns the coroutine that reads a baseline and polls. A
 * purchase, the time limit and a stale session each close the wait with an empty PaymentWait; an
 * abort leaves that to whoever aborted it.
 */
#include "backend/payment_wait.hpp"

#include <mutex>
#include <utility>

#include "backend/account_refresh.hpp"
#include "backend/request_frame.hpp"
#include "base/async/task.hpp"
#include "base/async/timeout.hpp"

namespace qn::backend {

bool purchase_done(const std::optional<api::UserStatus>& baseline, const api::UserStatus& now) {
  if (!now.is_premium) {
    return false;
  }
  if (!baseline || !baseline->is_premium) {
    return true;
  }
  // A renewal while already premium: a baseline ending 1 May against a status ending 1 June
  // counts, an unchanged end does not.
  return now.plan_expires_at != baseline->plan_expires_at;
}

namespace {

// The session the payment was made for has ended: the wait goes with it, quietly.
void end_payment_wait(const BackendContext& ctx) {
  send_event(ctx, event::PaymentWait{std::nullopt});
}

}  // namespace

asio::awaitable<void> payment_wait(std::shared_ptr<BackendContext> ctx) {
  const auto& timings = ctx->options->timings;
  // A named job: GCC 12 miscompiles a lambda temporary inside co_await.
  auto status_job = [api = ctx->api] { return api->user_status(); };
  std::optional<api::UserStatus> baseline;
  // Passed as a copy, not moved, because every poll below runs the same job again.
  auto first = co_await run_request(ctx, status_job);
  co_await async::throw_if_aborted();
  if (!first && first.error().is_stale()) {
    end_payment_wait(*ctx);
    co_return;
  }
  if (first) {
    baseline = std::move(*first);
  }
  const auto start = async::SteadyClock::now();
  for (;;) {
    // Checked only before a sleep, so the last poll may end past the limit: with 600 s and a 5 s
    // poll, a check at 599 s still polls at 604 s.
    if (async::SteadyClock::now() - start >= timings.payment_limit) {
      send_event(*ctx, event::PaymentWait{std::nullopt});
      send_event(*ctx, event::Notice{toast::PaymentTimeout{}});
      co_return;
    }
    co_await async::sleep_for(timings.payment_poll);
    co_await async::throw_if_aborted();
    auto status = co_await run_request(ctx, status_job);
    // A cancel must never meet a poll that answered late.
    co_await async::throw_if_aborted();
    if (!status && status.error().is_stale()) {
      end_payment_wait(*ctx);
      co_return;
    }
    // A failed poll is treated like an unchanged status: the loop tries again after the next
    // sleep.
    if (!status || !purchase_done(baseline, *status)) {
      continue;
    }
    send_event(*ctx, event::UserStatus{std::move(*status)});
    send_event(*ctx, event::PaymentWait{std::nullopt});
    send_event(*ctx, event::PaymentCompleted{});
    send_event(*ctx, event::Notice{toast::PaymentSuccess{}});
    co_await refresh_account(ctx);
    co_return;
  }
}

void start_payment_wait(const std::shared_ptr<BackendContext>& ctx, std::string url) {
  std::optional<async::TaskHandle> running;
  {
    std::scoped_lock lock(ctx->payment_task_lock);
    running = std::exchange(ctx->payment_task, std::nullopt);
  }
  // Aborted outside the lock: on the strand the abort runs at once.
  if (running) {
    running->abort();
  }
  // Sent before the task is spawned, so the new wait's closing event cannot come ahead of its
  // opening one.
  send_event(*ctx, event::PaymentWait{std::move(url)});
  auto task = spawn_task(*ctx, payment_wait(ctx));
  std::scoped_lock lock(ctx->payment_task_lock);
  ctx->payment_task = std::move(task);
}

}  // namespace qn::backend
