// Runs pieces of the tunnel side's process-level behaviour for tests, where they
// need a program of their own (another user, a mount namespace, a program that
// elevates itself):
//   qn-helper-run elevate ARGS...  runs this program elevated with ARGS and prints
//                                  "ok", "Denied: ..." or "Failed: ..."
//   qn-helper-run exit N           exits with status N
//   qn-helper-run kill             ends itself with SIGKILL
//   qn-helper-run helper-session NETNS DEV:INO SOCKET
//                                  connects to the Unix socket SOCKET and runs a
//                                  helper's command session on it, then prints
//                                  "session ended" and its reason. The session
//                                  changes routes and DNS, so it refuses to run
//                                  unless /proc/self/ns/net reads NETNS and
//                                  /etc/resolv.conf is the file DEV:INO.
//   qn-helper-run helper NETNS DEV:INO IPC TOKEN_FILE PARENT_PID
//                                  the per-connection helper mode
//   qn-helper-run service NETNS DEV:INO [OWNER_UID]
//                                  the tunnel service mode
//                                  Both print "Error: " and the whole chain and
//                                  exit 1 when the mode fails, and refuse to run
//                                  outside the test's namespaces as above.

#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "helper/command_session.hpp"
#include "helper/elevation.hpp"
#include "helper/helper_process.hpp"
#include "helper/ipc_endpoint.hpp"
#include "helper/open_files.hpp"
#include "helper/privileged_runtime.hpp"
#include "helper/tunnel_service.hpp"
#include "helper/user_ids.hpp"

namespace {

int elevate(std::vector<std::string> args) {
  const auto outcome = qn::helper::Elevation().run_elevated(args);
  if (outcome) {
    fmt::print("ok\n");
  } else {
    fmt::print("{}: {}\n", outcome.error().denied() ? "Denied" : "Failed", outcome.error());
  }
  return 0;
}

// Whether this process stands where the test set it up.
bool in_test_namespaces(const std::string& netns, const std::string& resolv_conf) {
  std::error_code ec;
  if (std::filesystem::read_symlink("/proc/self/ns/net", ec).string() != netns) {
    return false;
  }
  struct stat st {};
  return ::stat("/etc/resolv.conf", &st) == 0 &&
         fmt::format("{}:{}", st.st_dev, st.st_ino) == resolv_conf;
}

asio::awaitable<std::string> helper_session(std::string socket) {
  auto link = co_await qn::helper::connect_ipc_endpoint(fmt::format("unix:{}", socket), 0);
  if (!link) {
    co_return fmt::format("connect failed: {:#}", link.error());
  }
  const auto end = co_await qn::helper::run_helper_session(std::move(link->reader),
                                                           std::move(link->writer), std::nullopt);
  const auto& reason = std::get<qn::helper::SessionEnded>(end).reason;
  co_return reason ? fmt::format("session ended: {:#}", *reason) : "session ended";
}

int run_helper_session(const std::vector<std::string>& args) {
  if (!in_test_namespaces(args[0], args[1])) {
    fmt::print(stderr, "not in the test's namespaces\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // As the helper runs: three threads.
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  auto done = asio::co_spawn(asio::make_strand(io), helper_session(args[2]), asio::use_future);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&io] { io.run(); });
  }
  const std::string said = done.get();
  work.reset();
  io.stop();
  for (auto& t : threads) {
    t.join();
  }
  fmt::print("{}\n", said);
  return 0;
}

int mode_status(const qn::Result<void>& result) {
  if (!result) {
    fmt::print(stderr, "Error: {:#}\n", result.error());
    return 1;
  }
  return 0;
}

int run_helper(const std::vector<std::string>& args) {
  ::signal(SIGPIPE, SIG_IGN);
  const auto parent_pid = std::strtoul(args[2].c_str(), nullptr, 10);
  return mode_status(
      qn::helper::run_helper_mode(args[0], args[1], static_cast<std::uint32_t>(parent_pid)));
}

int run_service(const std::vector<std::string>& args) {
  ::signal(SIGPIPE, SIG_IGN);
  std::optional<std::uint32_t> owner;
  if (!args.empty()) {
    owner = static_cast<std::uint32_t>(std::strtoul(args[0].c_str(), nullptr, 10));
  }
  qn::helper::raise_open_files_limit();
  return mode_status(
      qn::helper::run_on_privileged_runtime([owner] { return qn::helper::service_main(owner); }));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string mode = args.empty() ? std::string() : args[0];
  if (mode == "elevate") {
    return elevate({args.begin() + 1, args.end()});
  }
  if (mode == "exit" && args.size() == 2) {
    return std::atoi(args[1].c_str());
  }
  if (mode == "helper-session" && args.size() == 4) {
    return run_helper_session({args.begin() + 1, args.end()});
  }
  if (mode == "helper" && args.size() == 6 && in_test_namespaces(args[1], args[2])) {
    return run_helper({args.begin() + 3, args.end()});
  }
  if (mode == "service" && (args.size() == 3 || args.size() == 4) &&
      in_test_namespaces(args[1], args[2])) {
    return run_service({args.begin() + 3, args.end()});
  }
  if (mode == "kill") {
    ::raise(SIGKILL);
  }
  fmt::print(stderr,
             "usage: qn-helper-run elevate ARGS... | exit N | kill | helper-session NETNS DEV:INO "
             "SOCKET | helper NETNS DEV:INO IPC TOKEN_FILE PARENT_PID | service NETNS DEV:INO "
             "[OWNER_UID]\n");
  return 2;
}
