#pragma once

// The parking spot every kit primitive shares. A coroutine that must wait becomes
// a Waiter in the primitive's list; whoever takes it out of that list (a waker on
// any thread, or the cancellation handler) completes it, exactly once, by posting
// the resumption to the coroutine's own executor.

#include <algorithm>
#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_state.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/async/detail/unique_function.hpp"

namespace qn::async::detail {

class Waiter;

// The waiters parked on the kit within one io_context. When the context shuts
// down it drops their handlers, as Asio's own services drop pending operations,
// so a coroutine parked for good is destroyed with the context instead of leaking.
// A waiter touches its handler and executor only under the registry's lock while
// the registry is open, and shutdown takes that lock, so the context outlives
// every such touch from another thread.
class ParkedWaiters final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  struct Registry {
    std::mutex lock;
    std::condition_variable left;  // a waiter being destroyed has left the list
    bool closed = false;
    std::list<std::weak_ptr<Waiter>> waiters;
  };

  explicit ParkedWaiters(asio::execution_context& context)
      : asio::execution_context::service(context), registry_(std::make_shared<Registry>()) {}
  const std::shared_ptr<Registry>& registry() const { return registry_; }

 private:
  void shutdown() override;
  const std::shared_ptr<Registry> registry_;
};

class Waiter : public std::enable_shared_from_this<Waiter> {
 public:
  template <class Handler>
  explicit Waiter(Handler&& handler)
      // Tracked work: a parked coroutine keeps its io_context running, as a pending
      // socket operation would.
      : executor_(asio::prefer(asio::get_associated_executor(handler),
                               asio::execution::outstanding_work.tracked)),
        handler_(std::forward<Handler>(handler)) {}
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Joins the context's ParkedWaiters; once, right after construction.
  void enroll();
  // Resumes the coroutine with `ec`; a second call does nothing.
  void complete(std::error_code ec);

 private:
  friend class ParkedWaiters;

  asio::any_io_executor executor_;
  UniqueFunction<void(std::error_code)> handler_;
  std::atomic<bool> done_{false};
  std::shared_ptr<ParkedWaiters::Registry> registry_;  // null when not enrolled
  std::list<std::weak_ptr<Waiter>>::iterator entry_;
};

using WaiterPtr = std::shared_ptr<Waiter>;

// Takes `waiter` out of a waiting list (a cancelled wait); false when it was no
// longer there because it had already been handed what it waited for.
template <class List>
bool remove_waiter(List& waiters, const WaiterPtr& waiter) {
  auto it = std::find(waiters.begin(), waiters.end(), waiter);
  if (it == waiters.end()) {
    return false;
  }
  waiters.erase(it);
  return true;
}

[[noreturn]] inline void throw_aborted() {
  throw asio::system_error(asio::error::operation_aborted);
}

// Throws operation_aborted once the calling coroutine has been cancelled.
// The state goes into a named variable first: GCC 12 clobbers a coroutine's
// parameters when a co_await stands directly in an if, while or switch condition.
inline asio::awaitable<void> throw_if_cancelled() {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw_aborted();
  }
}

// Suspends the calling coroutine. `enlist(waiter)` runs at once: under the
// primitive's lock it either completes the waiter (ready) or queues it.
// On cancellation `delist(waiter)` runs and returns whether it took the waiter out
// of the queue before a waker did; if so the wait throws operation_aborted.
// A waiter a waker already took completes normally, so a primitive that hands
// over a resource with the wake-up gets it back through the caller's own check of
// the cancellation state after the wait.
//
// Call park() from a plain function, not inside a coroutine's co_await expression:
// GCC 12 destroys aggregate temporaries of a co_await expression twice, and the
// lambdas handed to park() are such temporaries.
template <class Enlist, class Delist>
asio::awaitable<void> park(Enlist enlist, Delist delist) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
      [enlist = std::move(enlist), delist = std::move(delist)](auto handler) mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto waiter = std::make_shared<Waiter>(std::move(handler));
        waiter->enroll();
        if (slot.is_connected()) {
          slot.assign([waiter, delist = std::move(delist)](asio::cancellation_type) mutable {
            if (delist(waiter)) {
              waiter->complete(asio::error::operation_aborted);
            }
          });
        }
        enlist(waiter);
      },
      asio::use_awaitable);
}

}  // namespace qn::async::detail
