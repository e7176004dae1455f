/*
 * Passes one lock between coroutines: lock() takes a free mutex directly, otherwise wait_turn()
 * queues a waiter for unlock() to complete, and locked_ stays true across that handover so no
 * newcomer gets in.
 */
#include "base/async/mutex.hpp"

#include <algorithm>

namespace qn::async {

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await detail::throw_if_cancelled();
  bool acquired = false;
  {
    std::scoped_lock lock(lock_);
    if (!locked_) {
      locked_ = true;
      acquired = true;
    }
  }
  if (acquired) {
    co_return Guard(*this);
  }
  co_await wait_turn();
  // The lock was handed to us. If we were cancelled after that, pass it on.
  Guard guard(*this);
  co_await detail::throw_if_cancelled();
  co_return guard;
}

asio::awaitable<void> AsyncMutex::wait_turn() {
  return detail::park(
      [this](const detail::WaiterPtr& w) {
        {
          std::scoped_lock lock(lock_);
          // Checked again because unlock() may have run since lock() looked; a waiter queued on a
          // free mutex would have no holder to wake it.
          if (locked_) {
            waiters_.push_back(w);
            return;
          }
          locked_ = true;
        }
        w->complete({});
      },
      [this](const detail::WaiterPtr& w) { return delist(w); });
}

void AsyncMutex::unlock() {
  detail::WaiterPtr next;
  {
    std::scoped_lock lock(lock_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next->complete({});
}

// False means unlock() already popped the waiter: its wait ends normally and lock() then owns the
// mutex.
bool AsyncMutex::delist(const detail::WaiterPtr& waiter) {
  std::scoped_lock lock(lock_);
  return detail::remove_waiter(waiters_, waiter);
}

}  // namespace qn::async
