/*
 * Blocks the calling thread on a future while worker threads run the coroutine on a local
 * io_context, then stops and joins them before that context is destroyed.
 */
#include "helper/privileged_runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <exception>

namespace qn::helper {

namespace {

constexpr unsigned worker_threads = 3;

}  // namespace

Result<void> run_on_privileged_runtime(
    const std::function<asio::awaitable<Result<void>>()>& make_body, const ThreadStarter& start) {
  asio::io_context io(static_cast<int>(worker_threads));
  // Keeps run() from returning in the workers before the body has been spawned.
  auto work = asio::make_work_guard(io);
  auto workers = start_worker_threads(
      worker_threads, [&io] { io.run(); }, [&io] { io.stop(); }, start);
  if (!workers) {
    return std::move(workers).error();
  }
  auto done = asio::co_spawn(asio::make_strand(io), make_body(), asio::use_future);
  Result<void> result;
  try {
    // Waits for the body and rethrows what escaped it, which becomes an error result.
    result = done.get();
  } catch (const std::exception& e) {
    result = io_other(e.what());
  }
  work.reset();
  io.stop();
  for (auto& worker : *workers) {
    worker.join();
  }
  return result;
}

}  // namespace qn::helper
