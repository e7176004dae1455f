#pragma once

// UnboundedQueue<T>: many senders, one receiver, first in first out. `send` never
// blocks and never waits, so a plain thread (the stack thread) can feed a task.
// BoundedQueue<T> below is the same with a capacity.
// The queue closes when the last sender goes: the receiver drains what is left and
// then sees the end. Dropping the receiver makes every later send fail.

#include <asio/awaitable.hpp>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async/detail/single_waiter.hpp"

namespace qn::async {

enum class TryRecvError { Empty, Closed };
enum class TrySendError { Full, Closed };

namespace detail {

// What both queues share: the items, the sender count and the one receiver.
template <class T>
struct FifoState {
  explicit FifoState(std::size_t cap) : capacity(cap) {}

  std::mutex lock;
  std::deque<T> items;
  const std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  WaiterPtr waiter;  // the receiver, parked in recv

  WaiterPtr close_senders() { return std::move(waiter); }

  // Queues `value` unless the receiver is gone or `capacity` items wait.
  std::expected<void, TrySendError> push(T&& value) {
    WaiterPtr woken;
    {
      std::scoped_lock guard(lock);
      if (!receiver_alive) {
        return std::unexpected(TrySendError::Closed);
      }
      if (items.size() >= capacity) {
        return std::unexpected(TrySendError::Full);
      }
      items.push_back(std::move(value));
      woken = std::move(waiter);
    }
    wake(woken);
    return {};
  }
};

template <class T>
class FifoReceiver {
 public:
  explicit FifoReceiver(std::shared_ptr<FifoState<T>> state) : state_(std::move(state)) {}
  FifoReceiver(FifoReceiver&&) noexcept = default;
  FifoReceiver& operator=(FifoReceiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~FifoReceiver() {
    if (!state_) {
      return;
    }
    std::deque<T> dropped;  // destroyed outside the lock
    std::scoped_lock lock(state_->lock);
    state_->receiver_alive = false;
    dropped.swap(state_->items);
  }

  // The next item, or std::nullopt once every sender is gone and the queue is
  // drained. Cancel-safe: a cancelled wait takes nothing out of the queue.
  asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      // Also after a wake-up: a receive cancelled meanwhile must leave the item.
      co_await throw_if_cancelled();
      auto item = try_recv();
      if (item) {
        co_return std::move(*item);
      }
      if (item.error() == TryRecvError::Closed) {
        co_return std::nullopt;
      }
      co_await wait_ready(state_);
    }
  }

  // An item that is already queued, without waiting.
  std::expected<T, TryRecvError> try_recv() {
    std::scoped_lock lock(state_->lock);
    if (!state_->items.empty()) {
      T item = std::move(state_->items.front());
      state_->items.pop_front();
      return item;
    }
    return std::unexpected(state_->senders == 0 ? TryRecvError::Closed : TryRecvError::Empty);
  }

 private:
  // Until an item is queued or the last sender is gone (see detail::park).
  static asio::awaitable<void> wait_ready(std::shared_ptr<FifoState<T>> s) {
    auto* state = s.get();
    return park_in_slot(std::move(s), state->lock, state->waiter,
                        [state] { return state->items.empty() && state->senders > 0; });
  }

  std::shared_ptr<FifoState<T>> state_;
};

}  // namespace detail

template <class T>
class UnboundedQueue {
  using State = detail::FifoState<T>;

 public:
  class Sender : public detail::CountedSender<State> {
   public:
    // Queues `value`; false (and `value` dropped) when the receiver is gone.
    bool send(T value) const { return this->state_->push(std::move(value)).has_value(); }

   private:
    friend class UnboundedQueue;
    explicit Sender(std::shared_ptr<State> state)
        : detail::CountedSender<State>(std::move(state)) {}
  };

  using Receiver = detail::FifoReceiver<T>;

  static std::pair<Sender, Receiver> channel() {
    auto state = std::make_shared<State>(std::numeric_limits<std::size_t>::max());
    return {Sender(state), Receiver(state)};
  }
};

// BoundedQueue<T>: as UnboundedQueue, but at most `capacity` items wait, and a
// sender never waits for room: try_send refuses instead, so a plain thread can
// feed a slow task and drop what does not fit.
template <class T>
class BoundedQueue {
  using State = detail::FifoState<T>;

 public:
  class Sender : public detail::CountedSender<State> {
   public:
    // Queues `value`, or refuses it (and drops it) when full or the receiver is gone.
    std::expected<void, TrySendError> try_send(T value) const {
      return this->state_->push(std::move(value));
    }

   private:
    friend class BoundedQueue;
    explicit Sender(std::shared_ptr<State> state)
        : detail::CountedSender<State>(std::move(state)) {}
  };

  using Receiver = detail::FifoReceiver<T>;

  static std::pair<Sender, Receiver> channel(std::size_t capacity) {
    auto state = std::make_shared<State>(capacity);
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace qn::async
