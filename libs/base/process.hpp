#pragma once

// The one way this program runs an outside program: a full path and an argv, never
// a shell or a PATH search. The child gets only descriptors 0 to 2, SIGPIPE at its
// default and no blocked signal, and it is always reaped: a handle dropped while its
// child still runs hands the child to a reaper that waits for it.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace qn {

// The child's standard streams.
enum class Stdio {
  Captured,   // input /dev/null; output and error read by wait_with_output()
  Inherited,  // all three are this process's own
  Null,       // all three on /dev/null
};

struct ProgramOutput {
  int wait_status = 0;  // as waitpid(2) reports it
  Bytes out;
  Bytes err;

  // Exited by itself with status 0.
  bool success() const;
};

// "exit status: 1", "signal: 9 (SIGKILL)".
std::string wait_status_text(int wait_status);

using EnvVar = std::pair<std::string, std::string>;

class ChildProcess;

// Starts `program` with `argv` (argv[0] included) and the process environment, with
// `extra_env` set on top of it, and returns at once. Fails when it cannot be started.
Result<ChildProcess> start_program(const std::string& program, std::span<const std::string> argv,
                                   std::span<const EnvVar> extra_env = {},
                                   Stdio stdio = Stdio::Captured);

// A started child. Not safe for use from two threads at once.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  // A child still running goes to the reaper; this never blocks.
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // The wait status once the child has ended, none while it runs. Never blocks.
  Result<std::optional<int>> try_wait();
  // Blocks until the child ends.
  Result<int> wait();
  // Blocks until the child ends or `bound` has passed; none when it still runs.
  Result<std::optional<int>> wait_for(std::chrono::milliseconds bound);
  // Reads captured output until the child closes both streams, then waits for its
  // end. Without Stdio::Captured both outputs are empty.
  Result<ProgramOutput> wait_with_output();

 private:
  friend Result<ChildProcess> start_program(const std::string&, std::span<const std::string>,
                                            std::span<const EnvVar>, Stdio);
  ChildProcess(pid_t pid, UniqueFd out, UniqueFd err)
      : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
  // Closes the captured streams and leaves the child, if still running, to the reaper.
  void let_go();

  pid_t pid_ = -1;  // -1 once moved from
  std::optional<int> status_;
  UniqueFd out_;  // read ends of the captured streams
  UniqueFd err_;
};

// Starts `program` as start_program() does and waits for its end. Fails only when the
// program cannot be started or waited for; a non-zero exit is a result like any other.
Result<ProgramOutput> run_program(const std::string& program, std::span<const std::string> argv,
                                  std::span<const EnvVar> extra_env = {},
                                  Stdio stdio = Stdio::Captured);

}  // namespace qn
