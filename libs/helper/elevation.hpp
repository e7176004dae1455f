#pragma once

// Running this program's own executable with administrator rights: directly when
// the process already is root, else through polkit's pkexec, which asks the user.

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/process.hpp"

namespace qn::helper {

struct ElevationError {
  // The user did not grant administrator permission (pkexec ended with 126 or 127).
  struct Denied {};
  // Anything else; the error carries its whole chain.
  struct Failed {
    Error error;
  };
  std::variant<Denied, Failed> reason;

  bool denied() const { return std::holds_alternative<Denied>(reason); }
};

struct ElevationOptions {
  // Where pkexec is looked for, in order; the first whose metadata reads is used.
  std::vector<std::filesystem::path> pkexec_candidates = {"/usr/bin/pkexec", "/bin/pkexec"};
};

class Elevation {
 public:
  explicit Elevation(ElevationOptions options = {}) : options_(std::move(options)) {}

  // The pkexec to use, or the error that tells the user how to do without.
  Result<std::filesystem::path> find_pkexec() const;
  // Starts `program` with `args` as root and returns at once; the child's standard
  // streams are on /dev/null.
  Result<ChildProcess> elevated_command(const std::filesystem::path& program,
                                        std::span<const std::string> args) const;
  // Runs the own executable elevated with `args` and waits for it. Blocking.
  std::expected<void, ElevationError> run_elevated(std::span<const std::string> args) const;
  // The same with another program.
  std::expected<void, ElevationError> run_elevated(const std::filesystem::path& program,
                                                   std::span<const std::string> args) const;

 private:
  ElevationOptions options_;
};

// The child's exit code once it has ended (-1 when a signal ended it); none while
// it runs or when the question fails. Never blocks.
std::optional<int> child_exit_status(ChildProcess& child);

// The arguments that install the tunnel service for the calling (real) user.
std::vector<std::string> install_service_args();

// The running executable, symbolic links resolved when that works.
Result<std::filesystem::path> own_executable();

}  // namespace qn::helper

template <>
struct fmt::formatter<qn::helper::ElevationError> : fmt::formatter<std::string_view> {
  auto format(const qn::helper::ElevationError& e, format_context& ctx) const {
    if (const auto* failed = std::get_if<qn::helper::ElevationError::Failed>(&e.reason)) {
      return fmt::formatter<std::string_view>::format(failed->error.full(), ctx);
    }
    return fmt::formatter<std::string_view>::format("administrator permission was not granted",
                                                    ctx);
  }
};
