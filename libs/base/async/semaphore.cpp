/*
 * A counting semaphore whose waiters queue in arrival order under one mutex. An acquire first
 * tries to take permits directly and otherwise parks; release and the removal of a cancelled
 * waiter both run the same grant step, which deducts permits on a waiter's behalf before waking
 * it.
 */
#include "base/async/semaphore.hpp"

#include <algorithm>

#include "base/async/detail/single_waiter.hpp"

namespace qn::async {

asio::awaitable<void> AsyncSemaphore::acquire(std::size_t n) {
  co_await detail::throw_if_cancelled();
  if (try_acquire(n)) {
    co_return;
  }
  co_await wait_grant(n);
  // The permits were handed to us. If we were cancelled after that, give them back.
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    release(n);
    detail::throw_aborted();
  }
}

bool AsyncSemaphore::try_acquire(std::size_t n) {
  std::scoped_lock lock(lock_);
  // A newcomer is refused while anyone is queued, even if enough permits are free, or it would
  // overtake the front waiter.
  if (!waiters_.empty() || permits_ < n) {
    return false;
  }
  permits_ -= n;
  return true;
}

asio::awaitable<void> AsyncSemaphore::wait_grant(std::size_t n) {
  return detail::park(
      [this, n](const detail::WaiterPtr& w) {
        std::vector<detail::WaiterPtr> ready;
        {
          std::scoped_lock lock(lock_);
          waiters_.push_back({n, w});
          // Permits may have been released since try_acquire failed, so the grant runs again once
          // the waiter is queued; otherwise it could sleep beside free permits.
          ready = grant_locked();
        }
        detail::wake(ready);
      },
      [this](const detail::WaiterPtr& w) { return delist(w); });
}

void AsyncSemaphore::release(std::size_t n) {
  std::vector<detail::WaiterPtr> ready;
  {
    std::scoped_lock lock(lock_);
    permits_ += n;
    ready = grant_locked();
  }
  detail::wake(ready);
}

std::size_t AsyncSemaphore::available() const {
  std::scoped_lock lock(lock_);
  return permits_;
}

std::vector<detail::WaiterPtr> AsyncSemaphore::grant_locked() {
  std::vector<detail::WaiterPtr> ready;
  // Stops at the first request that does not fit: with 3 permits and requests 2, 2, 1, the first
  // is granted and the last waits although 1 permit is left.
  while (!waiters_.empty() && waiters_.front().n <= permits_) {
    permits_ -= waiters_.front().n;
    ready.push_back(std::move(waiters_.front().waiter));
    waiters_.pop_front();
  }
  return ready;
}

bool AsyncSemaphore::delist(const detail::WaiterPtr& waiter) {
  std::vector<detail::WaiterPtr> ready;
  {
    std::scoped_lock lock(lock_);
    auto it = std::find_if(waiters_.begin(), waiters_.end(),
                           [&](const Pending& p) { return p.waiter == waiter; });
    // No longer queued means already granted, with its permits deducted.
    if (it == waiters_.end()) {
      return false;
    }
    waiters_.erase(it);
    // A large request leaving the front may let the smaller ones behind it through.
    ready = grant_locked();
  }
  detail::wake(ready);
  return true;
}

}  // namespace qn::async
