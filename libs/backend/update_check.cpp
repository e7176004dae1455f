#include "backend/update_check.hpp"

#include "backend/request_frame.hpp"
#include "backend/version.hpp"
#include "base/build_info.hpp"

namespace qn::backend {

asio::awaitable<void> check_update_task(std::shared_ptr<BackendContext> ctx) {
  // A named job: GCC 12 miscompiles a lambda temporary inside co_await.
  auto job = [api = ctx->api] { return api->app_update(parse_app_version(program_version)); };
  auto update = co_await run_sessionless_request(ctx, std::move(job));
  if (update && update->update_available) {
    send_event(*ctx, event::UpdateInfo{std::move(*update)});
  }
}

}  // namespace qn::backend
