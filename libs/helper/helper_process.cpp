/*
 * Carries one helper connection from the token file to the exit result. run_helper_mode does the
 * synchronous part, then helper_main runs as a coroutine on the privileged runtime, where each
 * step needs the one before it. A failure to connect or to send the hello returns at once, without
 * a session.
 */
#include "helper/helper_process.hpp"

#include <unistd.h>

#include <optional>
#include <utility>
#include <variant>

#include "base/build_info.hpp"
#include "base/bytes.hpp"
#include "base/environment.hpp"
#include "base/log.hpp"
#include "helper/command_session.hpp"
#include "helper/host_changes.hpp"
#include "helper/ipc_endpoint.hpp"
#include "helper/line_codec.hpp"
#include "helper/log_targets.hpp"
#include "helper/network_recovery.hpp"
#include "helper/open_files.hpp"
#include "helper/privileged_runtime.hpp"
#include "helper/token_file.hpp"
#include "helper/user_ids.hpp"

namespace qn::helper {

Result<void> run_helper_mode(const std::string& ipc_address,
                             const std::filesystem::path& token_path, std::uint32_t parent_pid) {
  const std::uint32_t expected_uid = invoking_uid(process_environment());
  std::string token = QN_TRY(read_helper_token(token_path, expected_uid));
  raise_open_files_limit();
  // helper_main takes its arguments by value, so its coroutine frame owns the token and the
  // address. The lambda moves the token out and is therefore good for one call.
  return run_on_privileged_runtime(
      [&]() { return helper_main(std::move(token), ipc_address, parent_pid, expected_uid); });
}

asio::awaitable<Result<void>> helper_main(std::string token, std::string ipc_address,
                                          std::uint32_t parent_pid,
                                          std::uint32_t expected_peer_uid) {
  restore_network_journal();
  auto connected = co_await connect_ipc_endpoint(std::move(ipc_address), expected_peer_uid);
  IpcLink link = QN_CO_TRY(std::move(connected));
  const std::string hello = encode_event(event::Hello{std::move(token), protocol_version,
                                                      static_cast<std::uint32_t>(::getpid()),
                                                      std::string(program_version)});
  // The hello is written before the session takes over the writer, so it is the first line the
  // client reads.
  auto sent = co_await link.writer.write_all(as_bytes(hello));
  QN_CO_TRY(std::move(sent));
  const std::optional<std::uint32_t> watched =
      parent_pid == 0 ? std::nullopt : std::optional<std::uint32_t>(parent_pid);
  auto end = co_await run_helper_session(std::move(link.reader), std::move(link.writer), watched);
  // Waited for before the ending is looked at, so that a vanished parent and a failed session both
  // let host changes finish.
  co_await finish_host_changes();
  if (std::holds_alternative<ParentGone>(end)) {
    QN_WARN(log_target, "GUI process {} is gone; shutting down", parent_pid);
    co_return Result<void>();
  }
  auto& reason = std::get<SessionEnded>(end).reason;
  // A session that ended without a reason counts as success.
  if (reason) {
    co_return std::move(*reason);
  }
  co_return Result<void>();
}

}  // namespace qn::helper
