#pragma once

// The one-shot and long-running modes that the first argument picks. Each opens
// its log first and then checks its own options.

#include <optional>
#include <span>
#include <string>

#include "base/error.hpp"

namespace quorvanet::entry {

// The mode `args[0]` names, run to its end; none when it names no mode (the
// client starts instead). A failure other than an argument error is logged as
// "{mode} failed: {chain}" before it is returned.
std::optional<qn::Result<void>> run_mode(std::span<const std::string> args);

// Writes `text` in full to standard output.
qn::Result<void> print_stdout(std::string_view text);

}  // namespace quorvanet::entry
