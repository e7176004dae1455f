/*
 * Logs each protected descriptor and the time its delay ended under one mutex, and returns copies
 * under it, so a test can read them from another thread.
 */
#include "engine/tests/support/sockets.hpp"

#include <fcntl.h>

#include <thread>

namespace qn::engine::test {

Result<void> RecordingProtect::protect(int fd) {
  if (delay_.count() > 0) {
    std::this_thread::sleep_for(delay_);  // a slow protector, not a wait for an event
  }
  std::scoped_lock lock(lock_);
  fds_.push_back(fd);
  returned_at_ = std::chrono::steady_clock::now();
  return answer_;
}

std::vector<int> RecordingProtect::fds() const {
  std::scoped_lock lock(lock_);
  return fds_;
}

std::chrono::steady_clock::time_point RecordingProtect::returned_at() const {
  std::scoped_lock lock(lock_);
  return returned_at_;
}

// F_GETFD only queries the descriptor and fails when it is closed.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace qn::engine::test
