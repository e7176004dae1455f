#pragma once

// What the kit's channels and the blocking pool share beyond the Waiter: a slot
// for the one coroutine that may wait on them, and the count of senders whose
// last one going closes the channel.

#include <asio/awaitable.hpp>
#include <cassert>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/async/detail/waiter.hpp"

namespace qn::async::detail {

// Resumes what a waker took out of its slot (or list) under the lock.
inline void wake(const WaiterPtr& waiter) {
  if (waiter) {
    waiter->complete({});
  }
}
inline void wake(const std::vector<WaiterPtr>& waiters) {
  for (const auto& w : waiters) {
    w->complete({});
  }
}

// Parks the caller in `slot` while `must_wait()` holds under `lock`; otherwise it
// goes on at once. A cancelled wait empties the slot again unless a waker took the
// waiter first (see park). `keep` (shared pointers) holds `lock` and `slot` alive
// until the wait is over. Called from a plain function, as park() requires.
template <class Keep, class MustWait>
asio::awaitable<void> park_in_slot(Keep keep, std::mutex& lock, WaiterPtr& slot,
                                   MustWait must_wait) {
  return park(
      [keep, &lock, &slot, must_wait = std::move(must_wait)](const WaiterPtr& w) {
        {
          std::scoped_lock guard(lock);
          if (must_wait()) {
            assert(!slot && "one wait at a time");
            slot = w;
            return;
          }
        }
        w->complete({});
      },
      [keep, &lock, &slot](const WaiterPtr& w) {
        std::scoped_lock guard(lock);
        if (slot != w) {
          return false;
        }
        slot.reset();
        return true;
      });
}

// A channel's sending end: copies count up, destroyed ones count down. `State`
// has `lock`, `senders` (starting at 1) and `close_senders()`, which runs under the
// lock when the last sender goes and returns the waiters to wake for the end.
template <class State>
class CountedSender {
 public:
  CountedSender(const CountedSender& other) : state_(other.state_) {
    std::scoped_lock lock(state_->lock);
    ++state_->senders;
  }
  CountedSender(CountedSender&&) noexcept = default;
  CountedSender& operator=(CountedSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~CountedSender() {
    if (!state_) {
      return;
    }
    decltype(state_->close_senders()) woken{};
    {
      std::scoped_lock lock(state_->lock);
      if (--state_->senders == 0) {
        woken = state_->close_senders();
      }
    }
    wake(woken);
  }

 protected:
  explicit CountedSender(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qn::async::detail
