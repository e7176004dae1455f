#include "helper/privileged_runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <exception>
#include <thread>
#include <vector>

namespace qn::helper {

namespace {

constexpr int worker_threads = 3;

}  // namespace

Result<void> run_on_privileged_runtime(
    const std::function<asio::awaitable<Result<void>>()>& make_body) {
  asio::io_context io(worker_threads);
  auto work = asio::make_work_guard(io);
  auto done = asio::co_spawn(asio::make_strand(io), make_body(), asio::use_future);
  std::vector<std::thread> workers;
  for (int i = 0; i < worker_threads; ++i) {
    workers.emplace_back([&io] { io.run(); });
  }
  Result<void> result;
  try {
    result = done.get();
  } catch (const std::exception& e) {
    result = io_other(e.what());
  }
  work.reset();
  io.stop();
  for (auto& worker : workers) {
    worker.join();
  }
  return result;
}

}  // namespace qn::helper
