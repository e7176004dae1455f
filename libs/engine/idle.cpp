#include "engine/idle.hpp"

#include "base/async/timeout.hpp"

namespace qn::engine {

void IdleState::set_period(std::chrono::milliseconds period) {
  timeout_ms_.store(static_cast<std::uint64_t>(period.count()));
  notify_.notify();
}

asio::awaitable<void> IdleState::watch() {
  for (;;) {
    // The epoch first: a period set between the two reads still wakes this wait.
    const auto seen = notify_.epoch();
    const std::chrono::milliseconds period(timeout_ms_.load());
    const bool woken = co_await async::with_timeout(notify_.wait(seen), period);
    if (woken) {
      continue;
    }
    if (!active_.exchange(false)) {
      co_return;
    }
  }
}

}  // namespace qn::engine
