#include "backend/request_frame.hpp"

#include "base/log.hpp"
#include "store/cache.hpp"

namespace qn::backend {

const std::string& RequestError::text() const {
  if (const auto* job = std::get_if<JobError>(this)) {
    return job->text;
  }
  return std::get<api::ApiError>(*this).text();
}

std::string RequestError::display() const {
  if (const auto* job = std::get_if<JobError>(this)) {
    return job->text;
  }
  return std::get<api::ApiError>(*this).display();
}

bool RequestError::is_network() const {
  if (const auto* error = std::get_if<api::ApiError>(this)) {
    return std::holds_alternative<api::ApiError::Network>(*error);
  }
  return true;
}

std::optional<std::uint16_t> RequestError::status() const {
  const auto* error = std::get_if<api::ApiError>(this);
  if (error == nullptr) {
    return std::nullopt;
  }
  if (const auto* http = std::get_if<api::ApiError::Http>(error)) {
    return http->status;
  }
  return std::nullopt;
}

asio::awaitable<void> reject_session_on_401(std::shared_ptr<BackendContext> ctx,
                                            const api::ApiError& error) {
  const auto* http = std::get_if<api::ApiError::Http>(&error);
  if (http == nullptr || http->status != 401 || !ctx->api->token()) {
    co_return;
  }
  QN_WARN(backend_log_target, "session rejected (401) \u2014 signing out");
  ctx->api->set_token(std::nullopt);
  // An abort while the file goes must not leave the GUI believing it is signed
  // in: the token is gone already, so SignedOut is sent whatever happens here.
  auto remove = [dir = ctx->cache_dir] { store::remove_cache(*dir, store::profile_cache); };
  std::exception_ptr aborted;
  try {
    co_await async::run_blocking(std::move(remove));
  } catch (...) {
    aborted = std::current_exception();
  }
  send_event(*ctx, event::SignedOut{});
  if (aborted) {
    std::rethrow_exception(aborted);
  }
}

namespace detail {

JobError job_error(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return JobError{fmt::format("blocking job failed: {}", e.what())};
  } catch (...) {
    return JobError{"blocking job failed: unknown exception"};
  }
}

}  // namespace detail

}  // namespace qn::backend
