/*
 * Installs the service by copying the running program, writing a unit whose ExecStart names that
 * copy, and having systemctl load, enable and restart it. The copy comes first, so the unit is not
 * written when there is no program for it to run. Removal stops the service before deleting its
 * files. Both go through run_system_tool, whose failure ends an installation but not a removal.
 */
#include "helper/service_install.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/file.hpp"
#include "base/process.hpp"
#include "helper/elevation.hpp"
#include "helper/user_ids.hpp"

namespace qn::helper {

namespace {

// stat follows links, so a dangling link reads as absent, as does a path that cannot be examined.
bool metadata_reads(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<void> copy_executable(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    return Error::from_error_code(ec);
  }
  return {};
}

}  // namespace

std::string service_unit_text(std::optional<std::uint32_t> owner) {
  // The leading space belongs to the optional part: owner 1000 gives "--service --owner-uid 1000",
  // no owner plain "--service".
  const std::string owner_part = owner ? fmt::format(" --owner-uid {}", *owner) : "";
  return fmt::format(
      "[Unit]\n"
      "Description=Quorvanet tunnel service\n"
      "After=network-online.target\n"
      "Wants=network-online.target\n"
      "\n"
      "[Service]\n"
      "ExecStart={} --service{}\n"
      "Restart=on-failure\n"
      "RestartSec=2\n"
      "LimitNOFILE=65536\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n",
      service_program_copy.string(), owner_part);
}

Result<void> install_program_copy(const std::filesystem::path& target) {
  const auto executable = QN_TRY(own_executable());
  const auto dir = target.parent_path();
  QN_TRY(qn::create_directories(dir));
  QN_TRY(set_mode(dir, 0755));
  // The temporary, ".quorvanet.new" for the usual target, sits in the target's directory because
  // rename cannot cross file systems.
  const auto temporary = dir / fmt::format(".{}.new", target.filename().string());
  // copy_file keeps the permission bits; a stale temporary is overwritten.
  QN_TRY(copy_executable(executable, temporary)
             .context("copy {} \u2192 {}", executable.string(), temporary.string()));
  QN_TRY(set_mode(temporary, 0755));
  // A running service keeps the old file open under its old inode; writing into a program that is
  // being executed would fail.
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return Error::last_os_error();
  }
  return {};
}

bool service_installed(const std::filesystem::path& program_copy) {
  return metadata_reads(program_copy);
}

Result<void> ServiceInstaller::install_service_unit(std::optional<std::uint32_t> owner) const {
  QN_TRY(install_program_copy(service_program_copy));
  // Read by systemd and by anyone, whatever umask pkexec passed on.
  QN_TRY(write_file_atomically(service_unit_file,
                               service_unit_text(service_owner(owner, *options_.environment)), 0644)
             .context("write systemd unit"));
  const std::string unit(service_unit_name);
  // The reload comes first, or systemd would act on the unit it read earlier. A restart also
  // replaces a service that is already running, which a plain start would leave on the old
  // program.
  const std::vector<std::vector<std::string>> calls = {
      {"daemon-reload"}, {"enable", unit}, {"restart", unit}};
  for (const auto& args : calls) {
    QN_TRY(run_system_tool("systemctl", args));
  }
  return {};
}

void ServiceInstaller::uninstall_service_unit() const {
  const std::string unit(service_unit_name);
  (void)run_system_tool("systemctl", std::vector<std::string>{"disable", "--now", unit});
  ::unlink(service_unit_file.c_str());
  (void)run_system_tool("systemctl", std::vector<std::string>{"daemon-reload"});
  ::unlink(service_program_copy.c_str());
  ::rmdir(service_program_copy.parent_path().c_str());  // only when empty
}

Result<void> ServiceInstaller::run_system_tool(std::string_view tool,
                                               std::span<const std::string> args) const {
  std::optional<std::filesystem::path> found;
  // The first directory holding the tool wins; PATH plays no part in this search.
  for (const auto& dir : options_.tool_dirs) {
    if (metadata_reads(dir / tool)) {
      found = dir / tool;
      break;
    }
  }
  if (!found) {
    return Error::io(IoKind::NotFound, fmt::format("{} not found", tool));
  }
  const std::string path = found->string();
  // By convention argv[0] is the program itself, so the arguments follow it.
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = QN_TRY(start_program(path, argv, {}, Stdio::Inherited).context("run {}", path));
  const int status = QN_TRY(child.wait().context("run {}", path));
  // The exit code means something only after a normal exit, so WIFEXITED is asked first; a tool
  // killed by a signal fails here too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return io_other(
        fmt::format("{} {} failed ({})", path, fmt::join(args, " "), wait_status_text(status)));
  }
  return {};
}

}  // namespace qn::helper
