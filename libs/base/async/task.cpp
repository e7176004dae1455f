/*
 * Runs a coroutine as a task on a strand and lets a handle abort it or wait for its outcome. The
 * completion handler and the handle share one State: the signal and the ended flag are touched
 * only on the strand, while the outcome is guarded by a mutex because other threads read it. When
 * the body ends, the handler records the outcome and then notifies the joiners.
 */
#include "base/async/task.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <typeinfo>

#include "base/async/detail/waiter.hpp"
#include "base/async/notify.hpp"

namespace qn::async {

namespace {

using AnyStrand = asio::strand<asio::any_io_executor>;
using ContextStrand = asio::strand<asio::io_context::executor_type>;

// The executor below any strands wrapped around it. (target<T>() does not check
// the type itself.)
asio::any_io_executor unwrap_strands(asio::any_io_executor executor) {
  // Loops because strands can be nested. A new strand built on the caller's strand would still run
  // behind it, so the innermost executor is wanted.
  for (;;) {
    if (executor.target_type() == typeid(AnyStrand)) {
      executor = executor.target<AnyStrand>()->get_inner_executor();
    } else if (executor.target_type() == typeid(ContextStrand)) {
      executor = executor.target<ContextStrand>()->get_inner_executor();
    } else {
      return executor;
    }
  }
}

}  // namespace

struct TaskHandle::State {
  explicit State(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}

  asio::strand<asio::any_io_executor> strand;
  // Emitted only on the strand, and only while the task runs: Asio's signals are
  // not thread-safe, and the task's cancellation state lives inside this one.
  asio::cancellation_signal signal;
  bool ended = false;  // on the strand

  Notify finished;
  mutable std::mutex lock;
  std::optional<TaskOutcome> outcome;
};

namespace {

TaskOutcome outcome_of(const std::exception_ptr& e) {
  // A null exception pointer means the body returned normally.
  if (!e) {
    return {TaskOutcome::Kind::Completed, {}};
  }
  try {
    std::rethrow_exception(e);
  } catch (const asio::system_error& error) {
    // This handler precedes the std::exception one, which would also match a system_error and
    // report an abort as a failure.
    if (error.code() == asio::error::operation_aborted) {
      return {TaskOutcome::Kind::Aborted, {}};
    }
    return {TaskOutcome::Kind::Failed, error.what()};
  } catch (const std::exception& error) {
    return {TaskOutcome::Kind::Failed, error.what()};
  } catch (...) {
    return {TaskOutcome::Kind::Failed, "unknown exception"};
  }
}

}  // namespace

TaskHandle spawn(const asio::any_io_executor& executor, asio::awaitable<void> body) {
  return spawn(asio::make_strand(unwrap_strands(executor)), std::move(body));
}

TaskHandle spawn(const asio::strand<asio::any_io_executor>& strand, asio::awaitable<void> body) {
  // The completion handler holds a reference too, so the signal outlives a dropped handle for as
  // long as the task runs.
  auto state = std::make_shared<TaskHandle::State>(strand);
  asio::co_spawn(state->strand, std::move(body),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr e) {
                   // Runs on the strand (the handler has no executor of its own).
                   state->ended = true;
                   {
                     std::scoped_lock lock(state->lock);
                     state->outcome = outcome_of(e);
                   }
                   // Notified after the outcome is stored and the lock released, so a woken joiner
                   // finds the outcome.
                   state->finished.notify();
                 }));
  return TaskHandle(std::move(state));
}

void TaskHandle::abort() const {
  // Copies the shared pointer, so a posted abort still has its state if the handle is gone by the
  // time it runs.
  auto emit = [state = state_] {
    // Checked when the abort runs, not when it is requested, since the task may end in between.
    if (!state->ended) {
      state->signal.emit(asio::cancellation_type::terminal);
    }
  };
  if (state_->strand.running_in_this_thread()) {
    emit();
  } else {
    asio::post(state_->strand, std::move(emit));
  }
}

asio::awaitable<void> throw_if_aborted() { return detail::throw_if_cancelled(); }

bool TaskHandle::is_finished() const {
  std::scoped_lock lock(state_->lock);
  return state_->outcome.has_value();
}

asio::awaitable<TaskOutcome> TaskHandle::join() const {
  auto state = state_;
  for (;;) {
    // The epoch is read before the outcome, so a task that ends between the check and the wait is
    // not missed.
    const auto seen = state->finished.epoch();
    std::optional<TaskOutcome> outcome;
    {
      std::scoped_lock lock(state->lock);
      outcome = state->outcome;
    }
    if (outcome) {
      // Moves only the local copy; the stored outcome stays for other joins.
      co_return std::move(*outcome);
    }
    co_await state->finished.wait(seen);
  }
}

}  // namespace qn::async
