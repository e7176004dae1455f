/*
 * Runs a program by its bare name after resolving it against a fixed list, so PATH plays no part
 * in which file is started. Each failure, from an empty argv to a bad exit, comes back as an
 * error.
 */
#include "net/allowed_command.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include "base/log.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

namespace qn::net {

Result<std::string> find_allowed_program(const std::string& name) {
  if (name != "resolvectl") {
    return io_other(fmt::format("command {} not allowed", name));
  }
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const std::string path = fmt::format("{}/{}", dir, name);
    struct stat st;
    // A directory where stat fails for whatever reason is passed over, and the next one is tried.
    if (::stat(path.c_str(), &st) == 0) {
      return path;
    }
  }
  return io_other(fmt::format("{} not found", name));
}

Result<std::string> run_allowed_command(std::span<const std::string> argv) {
  if (argv.empty()) {
    return io_other("empty command");
  }
  const std::string program = QN_TRY(find_allowed_program(argv.front()));
  const EnvVar env[] = {{"LC_ALL", "C"}};
  const ProgramOutput run =
      QN_TRY(run_program(program, argv, env).context("spawn {}", argv.front()));
  const std::string command = fmt::format("{}", fmt::join(argv, " "));
  // The program did start here; failing to start was already returned above as a "spawn" error.
  if (!run.success()) {
    return io_other(fmt::format("`{}` failed: {}", command, trim_white_space(utf8_lossy(run.err))));
  }
  QN_DEBUG("qn_net::journal", "ran: {}", command);
  return utf8_lossy(run.out);
}

}  // namespace qn::net
