#pragma once

// spawn() starts a task: a coroutine on a strand of its own, so that the task, its
// `||` branches and the cancellation that reaches it never run at the same time;
// or on a strand it shares with other tasks, which then never run at the same
// time as each other either.
// The returned TaskHandle can abort the task from any thread. Abort is sticky: it
// cancels the wait in progress and every later wait of the task throws
// operation_aborted, so the task unwinds at its next wait even if it catches the
// first one. Dropping the handle detaches the task; it never cancels it. A handle
// must not outlive the task's io_context (it holds the task's strand).
//
// A wait may already have completed, its resumption queued on the strand, when
// abort() is called; the task then resumes normally. Code on the task's strand that
// aborts it is ordered before that resumption, so a task that must not take one
// more step once aborted calls throw_if_aborted() right after such a wait.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>
#include <memory>
#include <string>

namespace qn::async {

// How a task ended.
struct TaskOutcome {
  enum class Kind {
    Completed,  // the body returned
    Aborted,    // the body ended by operation_aborted, normally after abort()
    Failed,     // the body threw anything else; `what` says what
  };
  Kind kind;
  std::string what;
};

class TaskHandle {
 public:
  struct State;

  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&&) noexcept = default;
  ~TaskHandle() = default;

  // Cancels the task's current wait and every later one. Safe from any thread, any
  // number of times, also after the task ended; the task's io_context must still exist.
  // On the task's own strand it takes effect before abort() returns; elsewhere it is
  // posted to that strand.
  void abort() const;
  bool is_finished() const;
  // Waits for the task to end. Cancelling this wait leaves the task running.
  asio::awaitable<TaskOutcome> join() const;

 private:
  friend TaskHandle spawn(const asio::any_io_executor& executor, asio::awaitable<void> body);
  friend TaskHandle spawn(const asio::strand<asio::any_io_executor>& strand,
                          asio::awaitable<void> body);
  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Starts `body` on a new strand of `executor`'s io_context. `executor` may be the
// calling task's own (a strand): the new task still runs beside it, not behind it.
TaskHandle spawn(const asio::any_io_executor& executor, asio::awaitable<void> body);
// Starts `body` on `strand` itself, behind whatever else runs there.
TaskHandle spawn(const asio::strand<asio::any_io_executor>& strand, asio::awaitable<void> body);

// Throws operation_aborted once the calling task has been aborted, also when the
// wait it has just come back from completed before the abort.
asio::awaitable<void> throw_if_aborted();

}  // namespace qn::async
