#pragma once

// What the back end can be given instead of its built-in choices: the service's
// addresses, directories, the tunnel side's paths, the environment, the clock, the
// browser, and every timing. The defaults are those of a normal client.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/base_urls.hpp"
#include "api/browser_opener.hpp"
#include "api/xdg_opener.hpp"
#include "backend/mock_controller.hpp"
#include "backend/vpn_controller.hpp"
#include "base/async/blocking_pool.hpp"
#include "base/build_info.hpp"
#include "base/clock.hpp"
#include "base/environment.hpp"
#include "helper/service_install.hpp"

namespace qn::backend {

struct Timings {
  // Between the controller's shut-down and the last save of the usage record.
  std::chrono::milliseconds shutdown_pause{300};
  std::chrono::milliseconds account_refresh{600'000};
  std::chrono::milliseconds payment_poll{5000};
  std::chrono::milliseconds payment_limit{600'000};
  // One server's connect attempt.
  std::chrono::milliseconds attempt{15'000};
  // After a failed server or country, before the next.
  std::chrono::milliseconds failover_pause{1000};
  std::chrono::milliseconds usage_save{10'000};
  // How long the tunnel side may take to answer a latency request.
  std::chrono::milliseconds ping_answer{10'000};
  std::chrono::milliseconds tcp_ping{4000};
  std::chrono::milliseconds browser_sign_in{600'000};
};

// Wraps the chosen controller, for a test to watch what the back end asks of it.
using ControllerWrapper =
    std::function<std::shared_ptr<VpnController>(std::shared_ptr<VpnController>)>;

struct BackendOptions {
  std::vector<std::string> base_urls = api::api_base_urls();
  std::string web_base = std::string(qn::web_base);
  // The CA certificates the API client trusts; none: the system store.
  std::optional<std::filesystem::path> ca_file;
  // None: the user's cache and runtime directories, from `environment`.
  std::optional<std::filesystem::path> cache_dir;
  std::optional<std::filesystem::path> runtime_dir;
  std::filesystem::path service_socket =
      std::filesystem::path("/run/quorvanetd") / "quorvanetd.sock";
  // The program launched as the per-connection helper; none: this executable.
  std::optional<std::filesystem::path> helper_program;
  // The program run elevated to install or remove the service; none: this
  // executable.
  std::optional<std::filesystem::path> service_installer;
  // Whose presence means the tunnel service is installed.
  std::filesystem::path service_program = helper::service_program_copy;
  // Read by the back end and by its controllers; kept alive as long as they run.
  std::shared_ptr<const Environment> environment{std::shared_ptr<void>(), &process_environment()};
  std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
  // Paces the saves of the usage record.
  std::shared_ptr<const MonotonicClock> monotonic_clock = std::make_shared<SteadyClock>();
  // Where this computer's display name and system name are read.
  std::filesystem::path hostname_file = "/etc/hostname";
  std::filesystem::path os_release_file = "/etc/os-release";
  // Every page the back end opens (payment, sign-in). Blocking.
  std::shared_ptr<api::BrowserOpener> browser = std::make_shared<api::XdgOpener>();
  // Where the service calls and the browser sign-in's wait run.
  std::shared_ptr<async::BlockingPool> blocking_pool{std::shared_ptr<void>(),
                                                     &async::BlockingPool::shared()};
  // Probe time and tick of the mock controller (its environment is `environment`).
  MockOptions mock;
  ControllerWrapper wrap_controller_for_test;
  Timings timings;
};

}  // namespace qn::backend
