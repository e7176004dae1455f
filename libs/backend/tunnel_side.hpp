#pragma once

// Reaching something that runs with administrator rights: the installed tunnel
// service, installed or upgraded through pkexec when it is missing or outdated,
// or else a per-connection helper launched through pkexec and proven by a
// one-time token.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "backend/helper_link.hpp"
#include "backend/link_lines.hpp"
#include "backend/vpn_controller.hpp"
#include "base/async/oneshot.hpp"
#include "base/environment.hpp"
#include "base/process.hpp"
#include "base/random.hpp"
#include "helper/elevation.hpp"
#include "helper/ipc_endpoint.hpp"

namespace qn::backend {

// Whether the client may install or upgrade the service; the client shell keeps it
// equal to the user's use_service setting.
extern std::atomic<bool> USE_SERVICE;

struct TunnelSideTimings {
  std::chrono::milliseconds service_connect{2000};
  std::chrono::milliseconds service_hello{3000};
  int install_attempts = 16;
  std::chrono::milliseconds install_pause{500};
  std::chrono::milliseconds helper_wait{180'000};
  std::chrono::milliseconds helper_hello{5000};
  std::chrono::milliseconds exit_check{300};
};

using InstallService = std::function<std::expected<void, helper::ElevationError>()>;

struct TunnelSideOptions {
  std::filesystem::path service_socket =
      std::filesystem::path("/run/quorvanetd") / "quorvanetd.sock";
  // The program launched as the per-connection helper; none: this executable.
  std::optional<std::filesystem::path> helper_program;
  helper::ElevationOptions elevation;
  // Runs the installer elevated and waits; none: this executable's installer mode.
  InstallService install_service;
  const Environment* environment = &process_environment();
  std::shared_ptr<RandomSource> random = std::make_shared<OsRandom>();
  TunnelSideTimings timings;
};

namespace service_probe {
struct Unavailable {};
struct NeedsInstall {};
struct Connected {
  Connected(LinkLineReader r, async::StreamWriteHalf w)
      : reader(std::move(r)), writer(std::move(w)) {}
  LinkLineReader reader;  // past the hello line
  async::StreamWriteHalf writer;
};
struct Refused {
  explicit Refused(std::string t) : text(std::move(t)) {}
  std::string text;
};
}  // namespace service_probe

using ServiceProbe = std::variant<service_probe::Unavailable, service_probe::NeedsInstall,
                                  service_probe::Connected, service_probe::Refused>;

// One attempt to greet the service at `address`.
asio::awaitable<ServiceProbe> connect_service(std::string address, TunnelSideTimings timings);

// "unix:" and the service socket, or none when the client must not install the
// service (USE_SERVICE false or QUORVANET_NO_SERVICE set).
std::optional<std::string> service_socket_path(const TunnelSideOptions& options);

namespace helper_accept {
struct Accepted {
  Accepted(LinkLineReader r, async::StreamWriteHalf w)
      : reader(std::move(r)), writer(std::move(w)) {}
  LinkLineReader reader;
  async::StreamWriteHalf writer;
};
struct Failed {
  explicit Failed(Error e) : error(std::move(e)) {}
  Error error;
};
struct Exited {
  explicit Exited(int s) : status(s) {}
  int status;  // -1 when a signal ended it
};
}  // namespace helper_accept

using HelperAccept =
    std::variant<helper_accept::Accepted, helper_accept::Failed, helper_accept::Exited>;

// Waits for the helper's connection with the right token on `listener`, or for the
// helper to exit; none when `timings.helper_wait` passed first.
asio::awaitable<std::optional<HelperAccept>> accept_helper_link(helper::HelperListener& listener,
                                                                std::string token,
                                                                ChildProcess& helper,
                                                                TunnelSideTimings timings);

// Gets a live link into `slots` and sends one outcome, unless dropped first.
// Preparations run one at a time: each holds the link slot's mutex throughout.
asio::awaitable<void> ensure_helper_task(asio::any_io_executor executor,
                                         std::filesystem::path runtime_dir, ControllerSlots slots,
                                         async::Oneshot<PrepareOutcome>::Sender outcome,
                                         std::shared_ptr<const TunnelSideOptions> options);

}  // namespace qn::backend
