#pragma once

// The one way a back-end task calls the service: the call runs as a blocking job
// on the pool. A call that carries the session's token belongs to that session:
// its answer counts only while the same token is still held, and its HTTP 401 then
// signs the user out before the task sees the error.

#include <fmt/format.h>

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "api/error.hpp"
#include "backend/context.hpp"
#include "base/async/blocking_pool.hpp"

namespace qn::backend {

// The blocking job itself failed (it threw).
struct JobError {
  std::string text;  // "blocking job failed: {what}"
  friend bool operator==(const JobError&, const JobError&) = default;
};

// The answer came for a token that is no longer held (a sign-out, or a sign-in
// since the call was sent): it belongs to no one on screen and is dropped.
struct StaleAnswer {
  friend bool operator==(const StaleAnswer&, const StaleAnswer&) = default;
};

struct RequestError : std::variant<api::ApiError, JobError, StaleAnswer> {
  using variant::variant;

  // What a task reports: the ApiError's own text (Http's body), or the job's text.
  const std::string& text() const;
  // What a log line shows: the ApiError's display form, or the job's text.
  std::string display() const;
  // A Network error, or a failed job: the service was not reached.
  bool is_network() const;
  // A task reports nothing for it: no event, no notice.
  bool is_stale() const { return std::holds_alternative<StaleAnswer>(*this); }
  // Http's status.
  std::optional<std::uint16_t> status() const;
};

template <class T>
using RequestResult = std::expected<T, RequestError>;

// The session-rejection rule for an error the service gave: on Http 401 with a
// token held, logs WARN, clears the token, deletes the account's cache files and
// sends SignedOut.
asio::awaitable<void> reject_session_on_401(std::shared_ptr<BackendContext> ctx,
                                            const api::ApiError& error);

namespace detail {

template <class R>
struct JobResult;
template <class T>
struct JobResult<std::expected<T, api::ApiError>> {
  using Value = T;
};

JobError job_error(const std::exception_ptr& failure);

}  // namespace detail

// Runs `job` (a callable returning a std::expected whose error can be made from a
// JobError) on the back end's blocking pool. A pool that cannot start a thread for
// it gives that JobError, as a job that threw does, so the task still sends its
// closing events; an abort of the calling task propagates as operation_aborted.
template <class Job>
asio::awaitable<std::invoke_result_t<Job&>> run_job(const BackendContext& ctx, Job job) {
  using R = std::invoke_result_t<Job&>;
  try {
    co_return co_await async::run_blocking(*ctx.options->blocking_pool, std::move(job));
  } catch (const std::system_error& e) {
    if (e.code() == asio::error::operation_aborted) {
      throw;
    }
    co_return R(std::unexpect, detail::job_error(std::current_exception()));
  }
}

namespace detail {

// Runs `job` (a callable returning ApiResult<T>) on the blocking pool; an exception
// of the job becomes a JobError.
template <class Job>
asio::awaitable<RequestResult<typename JobResult<std::invoke_result_t<Job&>>::Value>>
run_blocking_request(const BackendContext& ctx, Job job) {
  using T = typename JobResult<std::invoke_result_t<Job&>>::Value;
  // Named, not built inside the co_await: GCC 12 mishandles temporaries there.
  auto blocking = [job = std::move(job)]() mutable -> RequestResult<T> {
    try {
      auto reply = job();
      if (!reply) {
        return std::unexpected(RequestError(std::move(reply.error())));
      }
      if constexpr (std::is_void_v<T>) {
        return {};
      } else {
        return std::move(*reply);
      }
    } catch (...) {
      return std::unexpected(RequestError(job_error(std::current_exception())));
    }
  };
  RequestResult<T> result = co_await run_job(ctx, std::move(blocking));
  co_return result;
}

// True, after a DEBUG line, when the token has changed since `sent_with` was read.
bool answer_is_stale(const BackendContext& ctx, const std::optional<std::string>& sent_with);

}  // namespace detail

// Runs `job` (a callable returning ApiResult<T>) on the blocking pool, for a call
// that carries the session's token. The token held when the call starts is the
// one it is sent with; when another is held by the time it answers, the answer
// becomes StaleAnswer, whatever it was, a 401 included. Otherwise a 401 signs the
// session out (reject_session_on_401) before the caller sees it.
// The job must own what it uses, a shared ApiClient and copies of paths and values,
// and never the context or anything of the io_context: it may run on after the
// back end is gone. An exception of the job becomes a JobError; an abort of the
// calling task propagates as operation_aborted and is no error value.
// Name the job before the co_await: GCC 12 destroys a lambda built inside a
// co_await expression twice, and with it what the lambda holds.
//   auto job = [api = ctx->api] { return api->profile(); };
//   auto result = co_await run_request(ctx, std::move(job));
template <class Job>
asio::awaitable<RequestResult<typename detail::JobResult<std::invoke_result_t<Job&>>::Value>>
run_request(std::shared_ptr<BackendContext> ctx, Job job) {
  const std::optional<std::string> sent_with = ctx->api->token();
  auto result = co_await detail::run_blocking_request(*ctx, std::move(job));
  if (detail::answer_is_stale(*ctx, sent_with)) {
    co_return std::unexpected(RequestError(StaleAnswer{}));
  }
  if (!result) {
    if (const auto* error = std::get_if<api::ApiError>(&result.error())) {
      co_await reject_session_on_401(ctx, *error);
    }
  }
  co_return result;
}

// The same for a call whose answer belongs to no session: the sign-in calls, which
// bring the token, and the public lists. Its answer counts whatever token is held
// by then; only its 401 is held to the token it was sent with, so that a late one
// never signs out a session that began meanwhile.
template <class Job>
asio::awaitable<RequestResult<typename detail::JobResult<std::invoke_result_t<Job&>>::Value>>
run_sessionless_request(std::shared_ptr<BackendContext> ctx, Job job) {
  const std::optional<std::string> sent_with = ctx->api->token();
  auto result = co_await detail::run_blocking_request(*ctx, std::move(job));
  if (!result && ctx->api->token() == sent_with) {
    if (const auto* error = std::get_if<api::ApiError>(&result.error())) {
      co_await reject_session_on_401(ctx, *error);
    }
  }
  co_return result;
}

}  // namespace qn::backend
