/*
 * Holds the non-template half of the request frame: reading a RequestError's alternatives, signing
 * out on a rejected session, and telling whether an answer still belongs to the held token. The
 * request templates call answer_is_stale once the job has answered, and pass a service error to
 * reject_session_on_401 only while the token is unchanged.
 */
#include "backend/request_frame.hpp"

#include "base/log.hpp"

namespace qn::backend {

namespace {

// A lasting object, since text() returns a reference to it.
const std::string stale_answer_text = "answer for an earlier session";

}  // namespace

const std::string& RequestError::text() const {
  if (const auto* job = std::get_if<JobError>(this)) {
    return job->text;
  }
  if (is_stale()) {
    return stale_answer_text;
  }
  // Only ApiError is left here, so this get cannot throw for a variant that holds a value.
  return std::get<api::ApiError>(*this).text();
}

std::string RequestError::display() const {
  if (const auto* error = std::get_if<api::ApiError>(this)) {
    return error->display();
  }
  return text();
}

bool RequestError::is_network() const {
  if (const auto* error = std::get_if<api::ApiError>(this)) {
    return std::holds_alternative<api::ApiError::Network>(*error);
  }
  return std::holds_alternative<JobError>(*this);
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
  // Without a held token there is no session to end, so the 401 is left to the caller.
  if (http == nullptr || http->status != 401 || !ctx->api->token()) {
    co_return;
  }
  QN_WARN(backend_log_target, "session rejected (401) \u2014 signing out");
  // Cleared before the first suspension: another request sent with this token then finds it
  // changed, becomes stale and does not sign out a second time.
  ctx->api->set_token(std::nullopt);
  // An abort while the file goes must not leave the GUI believing it is signed
  // in: the token is gone already, so SignedOut is sent whatever happens here.
  auto remove = [files = ctx->account_files] { files->remove_all(); };
  std::exception_ptr aborted;
  try {
    co_await async::run_blocking(std::move(remove));
  } catch (...) {
    // Holds whatever was thrown, an abort or a failed removal, until the event is out.
    aborted = std::current_exception();
  }
  send_event(*ctx, event::SignedOut{});
  if (aborted) {
    std::rethrow_exception(aborted);
  }
}

namespace detail {

bool answer_is_stale(const BackendContext& ctx, const std::optional<std::string>& sent_with) {
  // Two absent tokens compare equal, so a call sent while signed out stays valid until someone
  // signs in.
  if (ctx.api->token() == sent_with) {
    return false;
  }
  QN_DEBUG(backend_log_target, "dropped an answer for an earlier session");
  return true;
}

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
