#pragma once

// Runs a coroutine to its end on a fresh io_context, for tests. The coroutine gets
// a strand of its own, as a spawned task does; `threads` threads run the context.
// A coroutine still running after `limit` fails the test with an exception.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qn::test {

template <class T>
T run_async(asio::awaitable<T> body, int threads = 1,
            std::chrono::seconds limit = std::chrono::seconds(20)) {
  asio::io_context ctx(threads);
  auto work = asio::make_work_guard(ctx);
  auto done = asio::co_spawn(asio::make_strand(ctx), std::move(body), asio::use_future);
  std::vector<std::thread> runners;
  for (int i = 0; i < threads; ++i) {
    runners.emplace_back([&] { ctx.run(); });
  }
  const bool finished = done.wait_for(limit) == std::future_status::ready;
  work.reset();
  ctx.stop();
  for (auto& t : runners) {
    t.join();
  }
  if (!finished) {
    throw std::runtime_error("coroutine did not finish in time");
  }
  return done.get();
}

// Lets every other coroutine that is ready run up to its next wait.
inline asio::awaitable<void> settle() {
  for (int i = 0; i < 16; ++i) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
}

}  // namespace qn::test

// ASSERT_TRUE for coroutines that return awaitable<void>. The condition goes into
// a variable first: GCC 12 miscompiles a co_await standing directly in a condition.
#define QN_CO_ASSERT(...)                                         \
  do {                                                            \
    const bool qn_co_assert_ok_ = static_cast<bool>(__VA_ARGS__); \
    if (!qn_co_assert_ok_) {                                      \
      ADD_FAILURE() << "assertion failed: " << #__VA_ARGS__;      \
      co_return;                                                  \
    }                                                             \
  } while (0)
