#pragma once

// UnboundedQueue<T>: many senders, one receiver, first in first out. `send` never
// blocks and never waits, so a plain thread (the stack thread) can feed a task.
// The queue closes when the last sender goes: the receiver drains what is left and
// then sees the end. Dropping the receiver makes every later send fail.

#include <asio/awaitable.hpp>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async/detail/single_waiter.hpp"

namespace qn::async {

enum class TryRecvError { Empty, Closed };

template <class T>
class UnboundedQueue {
  struct State {
    std::mutex lock;
    std::deque<T> items;
    std::size_t senders = 1;
    bool receiver_alive = true;
    detail::WaiterPtr waiter;  // the receiver, parked in recv

    detail::WaiterPtr close_senders() { return std::move(waiter); }
  };

 public:
  class Sender : public detail::CountedSender<State> {
   public:
    // Queues `value`; false (and `value` dropped) when the receiver is gone.
    bool send(T value) const {
      auto& s = *this->state_;
      detail::WaiterPtr waiter;
      {
        std::scoped_lock lock(s.lock);
        if (!s.receiver_alive) {
          return false;
        }
        s.items.push_back(std::move(value));
        waiter = std::move(s.waiter);
      }
      detail::wake(waiter);
      return true;
    }

   private:
    friend class UnboundedQueue;
    explicit Sender(std::shared_ptr<State> state)
        : detail::CountedSender<State>(std::move(state)) {}
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver other) noexcept {
      std::swap(state_, other.state_);
      return *this;
    }
    ~Receiver() {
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
        co_await detail::throw_if_cancelled();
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
    friend class UnboundedQueue;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // Until an item is queued or the last sender is gone (see detail::park).
    static asio::awaitable<void> wait_ready(std::shared_ptr<State> s) {
      auto* state = s.get();
      return detail::park_in_slot(std::move(s), state->lock, state->waiter,
                                  [state] { return state->items.empty() && state->senders > 0; });
    }

    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> channel() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace qn::async
