#pragma once

// A multi-threaded asynchronous runtime that the main thread blocks on while one
// task runs; destroying it stops the workers and drops every task still alive.
// When the system refuses a worker thread, the runtime runs nothing and
// block_on() gives that error.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/worker_threads.hpp"

namespace quorvanet::entry {

class Runtime {
 public:
  explicit Runtime(unsigned threads, const qn::ThreadStarter& start = qn::start_thread);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }
  // Runs `task` on the workers and waits for its result; without workers, the
  // error that kept them from starting.
  qn::Result<void> block_on(asio::awaitable<qn::Result<void>> task);

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  qn::Result<std::vector<std::thread>> workers_;
};

// One worker per processor, at least one.
unsigned processor_count();

}  // namespace quorvanet::entry
