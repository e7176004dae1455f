#pragma once

// AsyncMutex: a mutex a coroutine may hold across co_await. Waiters get the lock
// in arrival order; unlock hands it straight to the first of them, so nobody can
// barge in ahead. Cancel-safe: a cancelled lock() never leaves the mutex held.

#include <asio/awaitable.hpp>
#include <deque>
#include <mutex>
#include <utility>

#include "base/async/detail/waiter.hpp"

namespace qn::async {

class AsyncMutex {
 public:
  // Holds the lock until destroyed.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (mutex_ != nullptr) {
        mutex_->unlock();
      }
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex& mutex) : mutex_(&mutex) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // The mutex must outlive every pending lock() and every Guard.
  asio::awaitable<Guard> lock();

 private:
  // Until the lock is handed to us (see detail::park).
  asio::awaitable<void> wait_turn();
  void unlock();
  bool delist(const detail::WaiterPtr& waiter);

  std::mutex lock_;
  bool locked_ = false;
  std::deque<detail::WaiterPtr> waiters_;  // FIFO; only while locked_
};

}  // namespace qn::async
