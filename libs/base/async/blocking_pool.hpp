#pragma once

// A pool of threads for blocking calls (the system resolver, a join). It grows:
// when every thread is busy a job gets a new thread, up to `max_threads`, so a
// job that blocks for minutes never holds up the others. Idle threads exit after
// `keep_alive`. run_blocking() awaits a job's result from a coroutine; cancelling
// that wait abandons the result at once, and the job finishes on its own.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/async/detail/single_waiter.hpp"
#include "base/async/detail/unique_function.hpp"

namespace qn::async {

class BlockingPool {
 public:
  struct Options {
    std::size_t max_threads = 512;
    std::chrono::milliseconds keep_alive{10'000};
  };

  BlockingPool() : BlockingPool(Options{}) {}
  explicit BlockingPool(Options options);
  // Lets running and queued jobs finish on their threads, which then exit.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a pool thread; `job` must not throw. Throws std::system_error
  // (and drops `job`) only when no thread exists and none can be started, which a
  // pool of `max_threads` 0 stands for in tests.
  void submit(detail::UniqueFunction<void()> job);
  // Threads alive now, busy or idle.
  std::size_t threads() const;

  // The process's pool.
  static BlockingPool& shared();

 private:
  struct State;
  static void worker(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

namespace detail {

template <class R>
struct BlockingJob {
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  std::mutex lock;
  bool done = false;
  WaiterPtr waiter;  // the coroutine awaiting the result, until `done`
  std::optional<Value> value;
  std::exception_ptr error;
};

// Until the job is done (see park).
template <class R>
asio::awaitable<void> await_job(std::shared_ptr<BlockingJob<R>> job) {
  // A cancelled wait cannot stop the job itself: its result is dropped when it comes.
  auto* j = job.get();
  return park_in_slot(std::move(job), j->lock, j->waiter, [j] { return !j->done; });
}

}  // namespace detail

// Runs `f` on `pool` and returns its result (or rethrows its exception).
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(BlockingPool& pool, F f) {
  using R = std::invoke_result_t<F>;
  auto job = std::make_shared<detail::BlockingJob<R>>();
  pool.submit([f = std::move(f), job]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        job->value.emplace();
      } else {
        job->value.emplace(f());
      }
    } catch (...) {
      job->error = std::current_exception();
    }
    detail::WaiterPtr waiter;
    {
      std::scoped_lock lock(job->lock);
      job->done = true;
      waiter = std::move(job->waiter);
    }
    detail::wake(waiter);
  });
  co_await detail::await_job(job);
  co_await detail::throw_if_cancelled();
  if (job->error) {
    std::rethrow_exception(job->error);
  }
  if constexpr (!std::is_void_v<R>) {
    co_return std::move(*job->value);
  }
}

template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F f) {
  return run_blocking(BlockingPool::shared(), std::move(f));
}

}  // namespace qn::async
