/*
 * Three account requests run one after the other, and each good reply is moved into an event for
 * the GUI. The periodic loop awaits that same refresh, so its own rounds cannot overlap. A refresh
 * asked for elsewhere is not held back by it.
 */
#include "backend/account_refresh.hpp"

#include "backend/cached_fetch.hpp"
#include "backend/request_frame.hpp"
#include "base/async/timeout.hpp"

namespace qn::backend {

asio::awaitable<void> refresh_account(std::shared_ptr<BackendContext> ctx) {
  if (!ctx->api->token()) {
    co_return;
  }
  // Named jobs: GCC 12 miscompiles a lambda temporary inside co_await.
  auto profile_job = [api = ctx->api, files = ctx->account_files] {
    return fetch_profile(*api, *files);
  };
  // The result is tested only for success; an error is dropped here and the next request still
  // goes out.
  auto profile = co_await run_request(ctx, std::move(profile_job));
  if (profile) {
    send_event(*ctx, event::Profile{std::move(*profile)});
  }
  auto status_job = [api = ctx->api] { return api->user_status(); };
  auto status = co_await run_request(ctx, std::move(status_job));
  if (status) {
    send_event(*ctx, event::UserStatus{std::move(*status)});
  }
  auto tickets_job = [api = ctx->api] { return api->tickets(); };
  auto tickets = co_await run_request(ctx, std::move(tickets_job));
  if (tickets) {
    send_event(*ctx, event::Tickets{std::move(tickets->tickets)});
  }
}

asio::awaitable<void> periodic_account_refresh(std::shared_ptr<BackendContext> ctx) {
  for (;;) {
    // Sleeping first puts the loop's first refresh one full interval after its start.
    co_await async::sleep_for(ctx->options->timings.account_refresh);
    co_await refresh_account(ctx);
  }
}

}  // namespace qn::backend
