#pragma once

// The idle watch of a relay: the two directions mark each chunk they read, and a
// single watch ends once a whole period has passed with no mark. A change of the
// period wakes the watch, so it takes effect at once.

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/async/notify.hpp"

namespace qn::engine {

class IdleState {
 public:
  explicit IdleState(std::chrono::milliseconds period)
      : timeout_ms_(static_cast<std::uint64_t>(period.count())) {}

  void mark_active() { active_.store(true, std::memory_order_relaxed); }
  void set_period(std::chrono::milliseconds period);

  // Ends after one to two periods without a mark.
  asio::awaitable<void> watch();

 private:
  async::Notify notify_;
  std::atomic<std::uint64_t> timeout_ms_;
  std::atomic<bool> active_{false};
};

}  // namespace qn::engine
