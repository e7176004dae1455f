#pragma once

// Installing the tunnel service: a copy of the executable under a fixed system path
// and a systemd unit that runs it, both replaced in place on an upgrade, and
// removing them again. Runs as root.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.hpp"
#include "base/error.hpp"

namespace qn::helper {

inline const std::filesystem::path service_program_copy = "/usr/local/lib/quorvanet/quorvanet";
inline const std::filesystem::path service_unit_file = "/etc/systemd/system/quorvanetd.service";
inline constexpr std::string_view service_unit_name = "quorvanetd.service";

// The unit's text; ExecStart names the owner when there is one.
std::string service_unit_text(std::optional<std::uint32_t> owner);

// Copies the running executable to `target` (mode 0755, its directory 0755)
// through a temporary beside it, renamed over `target` in one step.
Result<void> install_program_copy(const std::filesystem::path& target);

// True when the program copy exists.
bool service_installed(const std::filesystem::path& program_copy = service_program_copy);

struct ServiceInstallOptions {
  // Where system tools are looked for, in order.
  std::vector<std::filesystem::path> tool_dirs = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};
  // Where SUDO_UID and PKEXEC_UID are read when no owner is given.
  const Environment* environment = &process_environment();
};

class ServiceInstaller {
 public:
  explicit ServiceInstaller(ServiceInstallOptions options = {}) : options_(std::move(options)) {}

  // Copy, unit, then systemctl daemon-reload, enable and restart; the first failure
  // ends it. Without `owner` the invoking user of sudo or pkexec becomes the owner.
  Result<void> install_service_unit(std::optional<std::uint32_t> owner) const;
  // Tries every step of the removal and ignores what fails.
  void uninstall_service_unit() const;
  // Runs a system tool from the tool directories with `args`, its standard streams
  // this process's own, and waits for it; anything but exit status 0 fails.
  Result<void> run_system_tool(std::string_view tool, std::span<const std::string> args) const;

 private:
  ServiceInstallOptions options_;
};

}  // namespace qn::helper
