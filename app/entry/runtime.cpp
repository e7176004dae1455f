/*
 * Owns an io_context and the threads that run it, and lets an ordinary thread wait for one
 * coroutine.
 */
#include "entry/runtime.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <exception>
#include <future>

#include "logging/panic_hook.hpp"

namespace quorvanet::entry {

// The members start in the order of their declaration: the work guard must exist before the
// workers, or run() would find nothing to do and return at once.
Runtime::Runtime(unsigned threads, const qn::ThreadStarter& start)
    : io_(static_cast<int>(threads)),
      work_(io_.get_executor()),
      workers_(qn::start_worker_threads(
          threads, [this] { io_.run(); }, [this] { io_.stop(); }, start)) {}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  // The threads use io_, so they are joined before it is destroyed.
  if (workers_) {
    for (auto& worker : *workers_) {
      worker.join();
    }
  }
}

qn::Result<void> Runtime::block_on(asio::awaitable<qn::Result<void>> task) {
  if (!workers_) {
    return workers_.error();
  }
  // The handler refers to this local promise, and the wait below keeps the frame alive until the
  // value is set.
  std::promise<qn::Result<void>> done;
  asio::co_spawn(io_, std::move(task),
                 [&done](std::exception_ptr exception, qn::Result<void> result) {
                   if (exception) {
                     result = qn::io_other(logging::describe_exception(exception));
                   }
                   done.set_value(std::move(result));
                 });
  return done.get_future().get();
}

// hardware_concurrency() may give 0 when the count is unknown.
unsigned processor_count() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace quorvanet::entry
