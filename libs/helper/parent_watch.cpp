#include "helper/parent_watch.hpp"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <limits>

#include "base/async/timeout.hpp"

namespace qn::helper {

bool process_alive(std::uint32_t pid) {
  // Above pid_t's range kill() would name a process group (-1: every process).
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
    return false;
  }
  // Signal 0 delivers nothing; it only asks whether the process is there.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

asio::awaitable<void> watch_parent(std::uint32_t pid, std::chrono::steady_clock::duration period) {
  for (;;) {
    co_await async::sleep_for(period);
    if (!process_alive(pid)) {
      co_return;
    }
  }
}

}  // namespace qn::helper
