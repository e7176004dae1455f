/*
 * Wakes waiters in batches marked by a counter: notify() advances the epoch and takes the whole
 * list under one lock, then completes the waiters after releasing it.
 */
#include "base/async/notify.hpp"

#include <algorithm>

namespace qn::async {

void Notify::notify() {
  std::vector<detail::WaiterPtr> waiters;
  {
    std::scoped_lock lock(lock_);
    ++epoch_;
    waiters.swap(waiters_);
  }
  for (const auto& w : waiters) {
    w->complete({});
  }
}

std::uint64_t Notify::epoch() const {
  std::scoped_lock lock(lock_);
  return epoch_;
}

// The epoch is read when wait() is called, not when its result is awaited, so a notify() in
// between already counts.
asio::awaitable<void> Notify::wait() { return wait(epoch()); }

asio::awaitable<void> Notify::wait(std::uint64_t seen) {
  co_await detail::throw_if_cancelled();
  co_await park_until_after(seen);
}

asio::awaitable<void> Notify::park_until_after(std::uint64_t seen) {
  return detail::park(
      [this, seen](const detail::WaiterPtr& w) {
        {
          std::scoped_lock lock(lock_);
          // Compared under the lock notify() holds: with `seen` 4 and the epoch already 5, the
          // waiter completes instead of queueing.
          if (epoch_ == seen) {
            waiters_.push_back(w);
            return;
          }
        }
        w->complete({});
      },
      [this](const detail::WaiterPtr& w) { return delist(w); });
}

bool Notify::delist(const detail::WaiterPtr& waiter) {
  std::scoped_lock lock(lock_);
  return detail::remove_waiter(waiters_, waiter);
}

}  // namespace qn::async
