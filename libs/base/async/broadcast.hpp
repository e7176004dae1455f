#pragma once

// Broadcast<T>: every value sent reaches every receiver subscribed at that moment.
// Each receiver has a ring of `capacity` values of its own; a receiver that falls
// further behind loses its oldest values and learns how many on its next receive
// (Lagged), then goes on with the oldest value it still holds. The channel closes
// when the last sender goes; receivers drain their rings first.

#include <algorithm>
#include <asio/awaitable.hpp>
#include <cassert>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/async/detail/single_waiter.hpp"

namespace qn::async {

// Why a broadcast receive gave no value.
struct BroadcastError {
  enum class Kind {
    Empty,   // nothing waiting (try_recv only)
    Lagged,  // `skipped` values were dropped from this receiver's ring
    Closed,  // every sender is gone and the ring is drained
  };
  Kind kind;
  std::uint64_t skipped = 0;
};

template <class T>
class Broadcast {
  struct Ring {
    std::deque<T> values;
    std::uint64_t skipped = 0;
    detail::WaiterPtr waiter;
  };
  struct State {
    explicit State(std::size_t c) : capacity(c) {}
    std::mutex lock;
    const std::size_t capacity;
    std::size_t senders = 1;
    std::vector<std::shared_ptr<Ring>> rings;

    std::vector<detail::WaiterPtr> close_senders() {
      std::vector<detail::WaiterPtr> waiters;
      for (auto& ring : rings) {
        if (ring->waiter) {
          waiters.push_back(std::move(ring->waiter));
        }
      }
      return waiters;
    }
  };

 public:
  class Receiver;

  class Sender : public detail::CountedSender<State> {
   public:
    // Copies `value` into every receiver's ring; returns how many receivers it reached.
    std::size_t send(const T& value) const {
      auto& s = *this->state_;
      std::vector<detail::WaiterPtr> waiters;
      std::size_t reached = 0;
      {
        std::scoped_lock lock(s.lock);
        for (auto& ring : s.rings) {
          if (ring->values.size() == s.capacity) {
            ring->values.pop_front();
            ++ring->skipped;
          }
          ring->values.push_back(value);
          if (ring->waiter) {
            waiters.push_back(std::move(ring->waiter));
          }
        }
        reached = s.rings.size();
      }
      detail::wake(waiters);
      return reached;
    }

    // A new receiver that sees the values sent from now on.
    Receiver subscribe() const {
      auto ring = std::make_shared<Ring>();
      std::scoped_lock lock(this->state_->lock);
      this->state_->rings.push_back(ring);
      return Receiver(this->state_, std::move(ring));
    }

   private:
    friend class Broadcast;
    explicit Sender(std::shared_ptr<State> state)
        : detail::CountedSender<State>(std::move(state)) {}
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver other) noexcept {
      std::swap(state_, other.state_);
      std::swap(ring_, other.ring_);
      return *this;
    }
    ~Receiver() {
      if (!state_) {
        return;
      }
      std::scoped_lock lock(state_->lock);
      std::erase(state_->rings, ring_);
    }

    // The next value; Lagged or Closed otherwise. Cancel-safe: a cancelled wait
    // takes nothing out of the ring.
    asio::awaitable<std::expected<T, BroadcastError>> recv() {
      for (;;) {
        co_await detail::throw_if_cancelled();
        auto value = try_recv();
        if (value || value.error().kind != BroadcastError::Kind::Empty) {
          co_return value;
        }
        co_await wait_ready(state_, ring_);
      }
    }

    std::expected<T, BroadcastError> try_recv() {
      std::scoped_lock lock(state_->lock);
      if (ring_->skipped > 0) {
        return std::unexpected(
            BroadcastError{BroadcastError::Kind::Lagged, std::exchange(ring_->skipped, 0)});
      }
      if (!ring_->values.empty()) {
        T value = std::move(ring_->values.front());
        ring_->values.pop_front();
        return value;
      }
      return std::unexpected(BroadcastError{state_->senders == 0 ? BroadcastError::Kind::Closed
                                                                 : BroadcastError::Kind::Empty});
    }

   private:
    friend class Sender;
    Receiver(std::shared_ptr<State> state, std::shared_ptr<Ring> ring)
        : state_(std::move(state)), ring_(std::move(ring)) {}

    // Until the ring has news or the last sender is gone (see detail::park).
    static asio::awaitable<void> wait_ready(std::shared_ptr<State> s, std::shared_ptr<Ring> r) {
      auto* state = s.get();
      auto* ring = r.get();
      return detail::park_in_slot(
          std::pair(std::move(s), std::move(r)), state->lock, ring->waiter, [state, ring] {
            return ring->values.empty() && ring->skipped == 0 && state->senders > 0;
          });
    }
    std::shared_ptr<State> state_;
    std::shared_ptr<Ring> ring_;
  };

  // A sender and its first receiver; every receiver holds up to `capacity` values.
  static std::pair<Sender, Receiver> channel(std::size_t capacity) {
    assert(capacity > 0);
    auto state = std::make_shared<State>(capacity);
    Sender sender(state);
    Receiver receiver = sender.subscribe();
    return {std::move(sender), std::move(receiver)};
  }
};

}  // namespace qn::async
