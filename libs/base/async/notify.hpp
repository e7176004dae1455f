#pragma once

// Notify: notify() wakes every coroutine waiting at that moment. It stores no
// permit; a waiter that must not miss a notify() between reading some state and
// starting to wait reads epoch() first and passes it to wait().

#include <asio/awaitable.hpp>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/async/detail/waiter.hpp"

namespace qn::async {

class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify();
  // Counts notify() calls.
  std::uint64_t epoch() const;
  // Waits for the next notify().
  asio::awaitable<void> wait();
  // Waits for a notify() after `seen` was read from epoch(); at once if one came.
  // The Notify must outlive every pending wait.
  asio::awaitable<void> wait(std::uint64_t seen);

 private:
  // Until the epoch moves past `seen` (see detail::park).
  asio::awaitable<void> park_until_after(std::uint64_t seen);
  bool delist(const detail::WaiterPtr& waiter);

  mutable std::mutex lock_;
  std::uint64_t epoch_ = 0;
  std::vector<detail::WaiterPtr> waiters_;
};

}  // namespace qn::async
