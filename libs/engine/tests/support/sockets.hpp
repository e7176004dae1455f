#pragma once

// Loopback peers and Protect stand-ins for the engine's socket tests.

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <mutex>
#include <vector>

#include "base/unique_fd.hpp"
#include "engine/protect.hpp"

namespace qn::engine::test {

struct Listener {
  UniqueFd fd;
  asio::ip::tcp::endpoint addr;
};

// A listening socket on `ip`, port chosen by the kernel.
Listener listen_on(const char* ip, int backlog = 16);

// Connects once to a listener made with backlog 0: its accept queue is then full
// and it leaves every further SYN unanswered.
UniqueFd fill_backlog(const Listener& listener);

// Whether a connection waits to be accepted (does not block).
bool has_pending_connection(const Listener& listener);

// A bound socket that never listens: connecting to it is refused.
Listener refusing_on(const char* ip);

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
