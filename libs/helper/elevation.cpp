/*
 * Starts a program as root and sorts the way it ends into success, a denial or a failure. The
 * run_elevated overload that takes only arguments looks up the running executable and passes it to
 * the other, which starts it through elevated_command and blocks until it ends. A caller that
 * holds the child from elevated_command can poll it with child_exit_status instead.
 */
#include "helper/elevation.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

namespace qn::helper {

namespace {

// An exit code as the caller sees it: -1 for a signal.
int exit_code(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

std::unexpected<ElevationError> failed(Error error) {
  return std::unexpected(ElevationError{ElevationError::Failed{std::move(error)}});
}

}  // namespace

Result<std::filesystem::path> Elevation::find_pkexec() const {
  for (const auto& candidate : options_.pkexec_candidates) {
    struct stat st {};
    // stat follows symbolic links, so a link to an existing file counts and a dangling one is
    // passed over.
    if (::stat(candidate.c_str(), &st) == 0) {
      return candidate;
    }
  }
  return Error::io(
      IoKind::NotFound,
      "pkexec not found \u2014 install polkit, or run `sudo quorvanet --install-service`");
}

Result<ChildProcess> Elevation::elevated_command(const std::filesystem::path& program,
                                                 std::span<const std::string> args) const {
  std::vector<std::string> argv;
  std::string path;
  if (::geteuid() == 0) {
    path = program.string();
    argv.push_back(path);
  } else {
    path = QN_TRY(find_pkexec()).string();
    // The option stands before the program because pkexec hands on whatever follows the program.
    // With args {"--x"} the child sees pkexec's path, the option, the program, then "--x".
    argv = {path, "--disable-internal-agent", program.string()};
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return start_program(path, argv, {}, Stdio::Null);
}

std::expected<void, ElevationError> Elevation::run_elevated(
    std::span<const std::string> args) const {
  auto program = own_executable();
  if (!program) {
    return failed(std::move(program.error()));
  }
  return run_elevated(*program, args);
}

std::expected<void, ElevationError> Elevation::run_elevated(
    const std::filesystem::path& program, std::span<const std::string> args) const {
  auto child = elevated_command(program, args);
  if (!child) {
    return failed(std::move(child.error()));
  }
  const auto status = child->wait();
  if (!status) {
    return failed(status.error());
  }
  // A child ended by a signal gives -1 here and so ends up as Failed, not Denied.
  const int code = exit_code(*status);
  if (code == 0) {
    return {};
  }
  // pkexec's own codes for a refused or dismissed authentication.
  if (code == 126 || code == 127) {
    return std::unexpected(ElevationError{ElevationError::Denied{}});
  }
  return failed(io_other(fmt::format("exited with status {}", code)));
}

std::optional<int> child_exit_status(ChildProcess& child) {
  const auto status = child.try_wait();
  // The outer check is a failed query, the inner one a child still running; both give none.
  if (!status || !*status) {
    return std::nullopt;
  }
  return exit_code(**status);
}

std::vector<std::string> install_service_args() {
  // The uid is read before elevation, since the elevated process runs as root and its own uid
  // would no longer tell who asked.
  return {"--install-service", "--owner-uid", std::to_string(::getuid())};
}

Result<std::filesystem::path> own_executable() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n < 0) {
    return Error::last_os_error().context("locate own executable");
  }
  // readlink cuts a long target silently and adds no terminator, so a completely filled buffer may
  // hold only part of the path.
  if (static_cast<std::size_t>(n) == sizeof buffer) {
    return Error::os(ENAMETOOLONG).context("locate own executable");
  }
  const std::filesystem::path raw(std::string(buffer, static_cast<std::size_t>(n)));
  std::error_code ec;
  auto canonical = std::filesystem::canonical(raw, ec);
  // Resolving fails when, for example, the executable was deleted while running; the link's text
  // is then returned as it was read.
  return ec ? raw : canonical;
}

}  // namespace qn::helper
