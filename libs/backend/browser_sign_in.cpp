/*
 * Signing in through the browser takes two jobs: the first waits for a grant, the second exchanges
 * it with the service for a reply that finish_sign_in takes over. A failure in either ends the
 * attempt with a notice, while a cancel ends it without one. The outer task awaits the whole
 * sequence and then reports that sign-in is no longer busy, so the early returns need not do so.
 */
#include <exception>
#include <optional>
#include <utility>

#include "backend/device_name_sources.hpp"
#include "backend/request_frame.hpp"
#include "backend/sign_in_tasks.hpp"

namespace qn::backend {

namespace {

using api::web_signin::WebSignInError;
using api::web_signin::WebSignInGrant;
using WebSignInResult = std::expected<WebSignInGrant, WebSignInError>;

// The notice a sign-in without a grant ends with; none for a cancel.
std::optional<ToastKind> notice_for(const WebSignInError& error) {
  if (std::holds_alternative<WebSignInError::Cancelled>(error)) {
    return std::nullopt;
  }
  // A denial passes on the value it came with, and so gets its own kind of notice rather than the
  // general failure text.
  if (const auto* denied = std::get_if<WebSignInError::Denied>(&error)) {
    return toast::GoogleError{denied->value};
  }
  // "timed out", or the local failure's own text.
  return toast::GoogleFailed{error.display()};
}

asio::awaitable<void> sign_in_through_browser(std::shared_ptr<BackendContext> ctx,
                                              api::web_signin::SignInPageTexts texts,
                                              std::shared_ptr<const std::atomic<bool>> cancel) {
  auto wait = [web_base = ctx->options->web_base, texts = std::move(texts),
               cancel = std::move(cancel), limit = ctx->options->timings.browser_sign_in,
               opener = ctx->options->browser]() -> std::expected<WebSignInResult, JobError> {
    try {
      return web_sign_in_task(web_base, texts, cancel, limit, opener);
    } catch (...) {
      return std::unexpected(detail::job_error(std::current_exception()));
    }
  };
  auto waited = co_await run_job(*ctx, std::move(wait));
  if (!waited) {
    send_event(*ctx, event::Notice{toast::GoogleFailed{std::move(waited.error().text)}});
    co_return;
  }
  // On a cancel, for example, the outer result holds a value and the inner one holds Cancelled.
  // notice_for then gives nullopt, and the task returns with nothing sent.
  if (!*waited) {
    if (auto notice = notice_for(waited->error())) {
      send_event(*ctx, event::Notice{std::move(*notice)});
    }
    co_return;
  }

  auto exchange = [api = ctx->api, device = DeviceNameSources(*ctx->options),
                   grant = std::move(**waited)] {
    // The verifier must be the one that came with this grant, so both travel together in the
    // closure. The host name is looked up when the job runs, not when it is built.
    return api->auth_desktop(grant.grant, grant.verifier, device.hostname());
  };
  auto reply = co_await run_sessionless_request(ctx, std::move(exchange));
  if (!reply) {
    send_event(*ctx, event::Notice{toast::GoogleFailed{reply.error().text()}});
    co_return;
  }
  co_await finish_sign_in(ctx, std::move(*reply));
}

}  // namespace

std::expected<WebSignInGrant, WebSignInError> web_sign_in_task(
    const std::string& web_base, const api::web_signin::SignInPageTexts& texts,
    std::shared_ptr<const std::atomic<bool>> cancel, std::chrono::milliseconds limit,
    std::shared_ptr<api::BrowserOpener> opener) {
  api::web_signin::SignInOptions options;
  options.opener = std::move(opener);
  // Returns only once there is a grant or an error, so call it from a job; awaiting code would be
  // held up for as long as the user takes.
  return api::web_signin::sign_in(web_base, texts, std::move(cancel), limit, std::move(options));
}

asio::awaitable<void> browser_sign_in_task(std::shared_ptr<BackendContext> ctx,
                                           api::web_signin::SignInPageTexts texts,
                                           std::shared_ptr<const std::atomic<bool>> cancel) {
  co_await sign_in_through_browser(ctx, std::move(texts), std::move(cancel));
  // Sent after success, failure and cancel alike, and after any notice, so the GUI shows the
  // outcome before it leaves the busy state.
  send_event(*ctx, event::SignInBusy{false});
}

}  // namespace qn::backend
