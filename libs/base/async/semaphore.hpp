#pragma once

// AsyncSemaphore: a counting semaphore. acquire(n) waits until n permits are free
// and takes them for good; release(n) adds permits and may be called from any
// thread, including threads outside the run time. Waiters are served in arrival
// order: a large request at the front is not overtaken by smaller ones behind it.
// Cancel-safe: a cancelled acquire holds no permits.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "base/async/detail/waiter.hpp"

namespace qn::async {

class AsyncSemaphore {
 public:
  explicit AsyncSemaphore(std::size_t permits) : permits_(permits) {}
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // The semaphore must outlive every pending acquire().
  asio::awaitable<void> acquire(std::size_t n);
  // Takes `n` permits only when they are free now and nobody waits ahead; never waits.
  bool try_acquire(std::size_t n);
  void release(std::size_t n);
  std::size_t available() const;

 private:
  struct Pending {
    std::size_t n;
    detail::WaiterPtr waiter;
  };
  // Until `n` permits are handed to us (see detail::park).
  asio::awaitable<void> wait_grant(std::size_t n);
  // Takes out every front waiter that the free permits now satisfy.
  std::vector<detail::WaiterPtr> grant_locked();
  bool delist(const detail::WaiterPtr& waiter);

  mutable std::mutex lock_;
  std::size_t permits_;
  std::deque<Pending> waiters_;
};

}  // namespace qn::async
