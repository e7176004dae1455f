#include "backend/sign_in_tasks.hpp"

#include <utility>

#include "backend/account_refresh.hpp"
#include "backend/device_name_sources.hpp"
#include "backend/request_frame.hpp"

namespace qn::backend {

namespace {

// Runs the sign-in call `job` through the request frame; the texts go to the
// service as typed, and no line is logged for a refusal.
template <class Job>
asio::awaitable<void> sign_in_with(std::shared_ptr<BackendContext> ctx, Job job) {
  auto reply = co_await run_sessionless_request(ctx, std::move(job));
  if (!reply) {
    send_event(*ctx, event::SignInFailed{reply.error().text()});
    co_return;
  }
  co_await finish_sign_in(ctx, std::move(*reply));
}

}  // namespace

asio::awaitable<void> sign_in_task(std::shared_ptr<BackendContext> ctx, command::SignIn request) {
  // The device name is read first thing in the job: it comes from a file.
  auto job = [api = ctx->api, device = DeviceNameSources(*ctx->options),
              request = std::move(request)] {
    const std::string name = device.hostname();
    if (request.register_account) {
      return api->register_account(request.email, request.password, name);
    }
    return api->login(request.email, request.password, name);
  };
  co_await sign_in_with(ctx, std::move(job));
}

asio::awaitable<void> pair_sign_in_task(std::shared_ptr<BackendContext> ctx,
                                        command::SignInWithCode code) {
  auto job = [api = ctx->api, device = DeviceNameSources(*ctx->options),
              code = std::move(code.code)] { return api->auth_pair(code, device.hostname()); };
  co_await sign_in_with(ctx, std::move(job));
}

asio::awaitable<void> finish_sign_in(std::shared_ptr<BackendContext> ctx, api::AuthResponse reply) {
  ctx->api->set_token(reply.token);
  send_event(*ctx, event::SignedIn{std::move(reply.token), std::move(reply.user.email)});
  co_await refresh_account(ctx);
}

}  // namespace qn::backend
