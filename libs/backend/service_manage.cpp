/*
 * Runs the elevated installer or remover on the blocking pool between a busy and a not-busy status
 * event. The outcome travels as one optional string: run_service_program produces it on the pool
 * thread, and the task passes it through closing_service_message into the final event. An empty
 * string is a state of its own on that way, a refused permission: it is logged but reaches the
 * user as no message.
 */
#include "backend/service_manage.hpp"

#include <exception>
#include <filesystem>
#include <vector>

#include "backend/request_frame.hpp"
#include "base/async/blocking_pool.hpp"
#include "base/log.hpp"

namespace qn::backend {

namespace {

// The installer's or remover's outcome as the user is told it. Blocking.
std::optional<std::string> run_service_program(const std::optional<std::filesystem::path>& program,
                                               const std::vector<std::string>& args) {
  // Whatever is thrown here, from building Elevation too, becomes text, so the task reads one kind
  // of result.
  try {
    const helper::Elevation elevation;
    return elevation_outcome_text(program ? elevation.run_elevated(*program, args)
                                          : elevation.run_elevated(args));
  } catch (...) {
    return detail::job_error(std::current_exception()).text;
  }
}

}  // namespace

std::optional<std::string> elevation_outcome_text(
    const std::expected<void, helper::ElevationError>& outcome) {
  if (outcome) {
    return std::nullopt;
  }
  if (outcome.error().denied()) {
    return std::string();
  }
  // std::get throws when reason holds another alternative, so denied() has to cover each one that
  // is not Failed.
  return std::get<helper::ElevationError::Failed>(outcome.error().reason).error.full();
}

std::optional<std::string> closing_service_message(std::string_view option,
                                                   const std::optional<std::string>& text) {
  if (!text) {
    return std::nullopt;
  }
  QN_WARN(backend_log_target, "service {}: {}", option, *text);
  if (text->empty()) {
    return std::nullopt;
  }
  return text;
}

asio::awaitable<void> service_install_task(std::shared_ptr<BackendContext> ctx, bool install) {
  send_status_event(*ctx, true, std::nullopt);
  auto args =
      install ? helper::install_service_args() : std::vector<std::string>{"--uninstall-service"};
  // Copied before args is moved into the job, since the closing log line still needs it; front()
  // requires a non-empty list.
  const std::string option = args.front();
  // A named job: GCC 12 miscompiles a lambda temporary inside co_await.
  auto job = [program = ctx->options->service_installer, args = std::move(args)] {
    return run_service_program(program, args);
  };
  std::optional<std::string> text;
  try {
    text = co_await async::run_blocking(std::move(job));
  } catch (const std::exception&) {
    // No pool thread could take the job: the status must still leave busy.
    text = detail::job_error(std::current_exception()).text;
  }
  send_status_event(*ctx, false, closing_service_message(option, text));
}

}  // namespace qn::backend
