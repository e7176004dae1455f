#pragma once

// The only outside programs the network code runs: resolvectl, from fixed system
// directories, with LC_ALL=C, empty input and captured output.

#include <span>
#include <string>

#include "base/error.hpp"

namespace qn::net {

// The full path of an allowed program: the first of /usr/sbin, /sbin, /usr/bin
// and /bin that has it.
Result<std::string> find_allowed_program(const std::string& name);
// Runs argv (the program's name first); its standard output, or an error that
// names the command and carries its standard error.
Result<std::string> run_allowed_command(std::span<const std::string> argv);

}  // namespace qn::net
