#pragma once

// Protect stand-ins for the engine's socket tests, beside the shared loopback listeners.

#include <chrono>
#include <mutex>
#include <vector>

#include "engine/protect.hpp"
#include "tests/fixtures/listeners.hpp"

namespace qn::engine::test {

using qn::test::fill_backlog;
using qn::test::has_pending_connection;
using qn::test::listen_on;
using qn::test::Listener;
using qn::test::refusing_on;

// Says yes (or the given error) to every socket and remembers each descriptor.
// `delay` makes it slow, to show when a deadline starts.
class RecordingProtect final : public Protect {
 public:
  explicit RecordingProtect(Result<void> answer = {},
                            std::chrono::milliseconds delay = std::chrono::milliseconds(0))
      : answer_(std::move(answer)), delay_(delay) {}

  Result<void> protect(int fd) override;

  std::vector<int> fds() const;
  std::chrono::steady_clock::time_point returned_at() const;

 private:
  const Result<void> answer_;
  const std::chrono::milliseconds delay_;
  mutable std::mutex lock_;
  std::vector<int> fds_;
  std::chrono::steady_clock::time_point returned_at_;
};

// Whether `fd` is an open descriptor.
bool is_open(int fd);

}  // namespace qn::engine::test
