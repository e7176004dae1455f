#pragma once

// Oneshot<T>: one value from one sender to one receiver. The receiver sees
// std::nullopt when the sender goes without sending.

#include <asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async/detail/single_waiter.hpp"

namespace qn::async {

template <class T>
class Oneshot {
  struct State {
    std::mutex lock;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    detail::WaiterPtr waiter;
  };

 public:
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender other) noexcept {
      std::swap(state_, other.state_);
      return *this;
    }
    ~Sender() { finish(std::nullopt); }

    // Hands over `value`; false (and `value` dropped) when the receiver is gone.
    bool send(T value) && { return finish(std::move(value)); }

   private:
    friend class Oneshot;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

    bool finish(std::optional<T> value) {
      if (!state_) {
        return false;
      }
      auto state = std::move(state_);
      detail::WaiterPtr waiter;
      bool delivered = false;
      {
        std::scoped_lock lock(state->lock);
        state->sender_alive = false;
        if (state->receiver_alive && value) {
          state->value = std::move(value);
          delivered = true;
        }
        waiter = std::move(state->waiter);
      }
      detail::wake(waiter);
      return delivered;
    }

    std::shared_ptr<State> state_;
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
      std::optional<T> dropped;  // destroyed outside the lock
      std::scoped_lock lock(state_->lock);
      state_->receiver_alive = false;
      dropped.swap(state_->value);
    }

    // The value, or std::nullopt when the sender went without one. Cancel-safe: a
    // cancelled wait leaves the value for the next receive.
    asio::awaitable<std::optional<T>> recv() {
      for (;;) {
        co_await detail::throw_if_cancelled();
        auto ready = try_take();
        if (ready) {
          co_return std::move(*ready);
        }
        co_await wait_ready(state_);
      }
    }

   private:
    friend class Oneshot;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // The outcome once there is one: the value, or std::nullopt for a sender gone.
    std::optional<std::optional<T>> try_take() {
      std::scoped_lock lock(state_->lock);
      if (state_->value || !state_->sender_alive) {
        return std::exchange(state_->value, std::nullopt);
      }
      return std::nullopt;
    }

    // Until the value comes or the sender is gone (see detail::park).
    static asio::awaitable<void> wait_ready(std::shared_ptr<State> s) {
      auto* state = s.get();
      return detail::park_in_slot(std::move(s), state->lock, state->waiter,
                                  [state] { return !state->value && state->sender_alive; });
    }
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> channel() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace qn::async
