#pragma once

// The one way this program runs an outside program: a full path and an argv, never
// a shell or a PATH search. The child gets /dev/null as standard input, only
// descriptors 0 to 2, SIGPIPE at its default and no blocked signal; both of its
// outputs are captured until it closes them, and it is always reaped.

#include <sys/types.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace qn {

struct ProgramOutput {
  int wait_status = 0;  // as waitpid(2) reports it
  Bytes out;
  Bytes err;

  // Exited by itself with status 0.
  bool success() const;
};

using EnvVar = std::pair<std::string, std::string>;

// Runs `program` with `argv` (argv[0] included) and the process environment, with
// `extra_env` set on top of it, and waits for its end. Fails only when the program
// cannot be started or waited for; a non-zero exit is a result like any other.
Result<ProgramOutput> run_program(const std::string& program, std::span<const std::string> argv,
                                  std::span<const EnvVar> extra_env = {});

}  // namespace qn
