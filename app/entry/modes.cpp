/*
 * Runs the mode that the first argument names. run_mode looks the name up in a table of functions
 * with one shared signature, calls the match with the full argument list and logs its failure
 * unless the user's own command line was at fault. Each mode opens its log before anything else,
 * and the asynchronous ones block on a Runtime of their own until their task ends. Output for the
 * user goes through print_stdout.
 */
#include "entry/modes.hpp"

#include <errno.h>
#include <fmt/format.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "backend/helper_controller.hpp"
#include "base/file.hpp"
#include "base/json/codec.hpp"
#include "base/log.hpp"
#include "entry/args.hpp"
#include "entry/log_target.hpp"
#include "entry/runtime.hpp"
#include "helper/helper_process.hpp"
#include "helper/open_files.hpp"
#include "helper/service_install.hpp"
#include "helper/tunnel_service.hpp"
#include "logging/file_logger.hpp"
#include "net/config.hpp"
#include "net/resolver_copy.hpp"
#include "net/session.hpp"
#include "selftest/selftest.hpp"
#include "store/paths.hpp"

namespace quorvanet::entry {

namespace {

using Args = std::span<const std::string>;

// A missing option and a malformed number both give none, so callers cannot tell them apart.
std::optional<std::uint32_t> owner_uid(Args args) {
  const auto value = option_value(args, "--owner-uid");
  return value ? parse_u32_arg(*value) : std::nullopt;
}

qn::Result<void> helper_mode(Args args) {
  logging::init_mode_log("helper");
  const auto ipc = option_value(args, "--ipc");
  const auto token_file = option_value(args, "--token-file");
  if (!ipc || !token_file) {
    return argument_error("--helper needs --ipc and --token-file");
  }
  const auto parent = option_value(args, "--parent-pid");
  // 0 stands for no usable parent: the option is missing, or its value is not a 32-bit number.
  const std::uint32_t parent_pid = parent ? parse_u32_arg(*parent).value_or(0) : 0;
  return qn::helper::run_helper_mode(*ipc, *token_file, parent_pid);
}

qn::Result<void> service_mode(Args args) {
  logging::init_mode_log("service");
  const auto owner = owner_uid(args);
  qn::helper::raise_open_files_limit();
  Runtime runtime(3);
  return runtime.block_on(qn::helper::service_main(owner));
}

qn::Result<void> cleanup_mode(Args) {
  logging::init_mode_log("cleanup");
  const auto count =
      QN_TRY(qn::net::recover_host(qn::net::NetConfig{}.state_dir, qn::net::resolver_copy_path));
  // An empty count means there was nothing to undo, which is a success and not an error.
  return print_stdout(count ? fmt::format("restored {} network change(s)\n", *count)
                            : std::string("nothing to restore\n"));
}

qn::Result<void> install_mode(Args args) {
  logging::init_mode_log("install");
  return qn::helper::ServiceInstaller().install_service_unit(owner_uid(args));
}

qn::Result<void> uninstall_mode(Args) {
  logging::init_mode_log("install");
  qn::helper::ServiceInstaller().uninstall_service_unit();
  return {};
}

qn::Result<void> selftest_mode(Args args) {
  logging::init_gui_log();
  if (args.size() < 2) {
    return argument_error("--selftest-connect <start-params.json>");
  }
  // The system's message alone, as the user named the file themselves.
  const auto text = QN_TRY(qn::read_text_file(args[1]));
  auto params = QN_TRY(qn::json::from_text<qn::engine::StartParams>(text));
  Runtime runtime(processor_count());
  auto output = std::make_shared<selftest::LineOutput>(STDOUT_FILENO);
  // A duplicate is handed over, so that closing it leaves descriptor 0 itself open.
  qn::UniqueFd input(::dup(STDIN_FILENO));
  if (!input) {
    return qn::Error::last_os_error();
  }
  // Declared after the runtime, so it is destroyed first, while the executor it was given still
  // exists. block_on keeps both alive until the task has finished.
  const qn::backend::HelperVpnController controller(runtime.executor(), qn::store::runtime_dir());
  return runtime.block_on(selftest::selftest_connect(
      controller, std::move(params), selftest::SelftestIo{std::move(input), std::move(output)}));
}

struct Mode {
  std::string_view name;
  qn::Result<void> (*run)(Args);
};

// Names are compared whole and only with args[0], so a mode's name later in the line starts
// nothing.
constexpr Mode modes[] = {
    {"--helper", helper_mode},
    {"--service", service_mode},
    {"--cleanup", cleanup_mode},
    {"--install-service", install_mode},
    {"--uninstall-service", uninstall_mode},
    {"--selftest-connect", selftest_mode},
};

}  // namespace

std::optional<qn::Result<void>> run_mode(Args args) {
  if (args.empty()) {
    return std::nullopt;
  }
  for (const Mode& mode : modes) {
    if (args[0] != mode.name) {
      continue;
    }
    auto result = mode.run(args);
    // Argument errors are returned without a log line. Other failures are flushed to the log at
    // once, as the process may end soon after the return.
    if (!result && !is_argument_error(result.error())) {
      QN_ERROR(log_target, "{} failed: {:#}", args[0], result.error());
      logging::flush();
    }
    return result;
  }
  return std::nullopt;
}

qn::Result<void> print_stdout(std::string_view text) {
  // write may take only part of the text: if 12 of 20 bytes go out, the loop comes back with the
  // other 8. An interrupted call is repeated with the same text, and a write of 0 bytes becomes an
  // error, since retrying it could loop forever.
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return n < 0 ? qn::Error::last_os_error() : qn::Error::io_kind(qn::IoKind::WriteZero);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace quorvanet::entry
