#pragma once

// Both operations at once, stopping at the first failure. Asio's `&&` stops early
// only on an exception; an error value would leave the other side running until it
// ends by itself. Here the first error value wins: the other operation is
// cancelled on the spot and waited for, and that error is the result. When both
// succeed the result is success, once the later one has finished.

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <memory>
#include <utility>

#include "base/error.hpp"

namespace qn::async {

namespace detail {

// Ends with `op`'s error at once; a success waits, cancellably, until the other
// side has succeeded too (then the later one ends the pair).
inline asio::awaitable<Result<void>> succeed_last(asio::awaitable<Result<void>> op,
                                                  std::shared_ptr<std::atomic<int>> successes) {
  auto result = co_await std::move(op);
  if (!result) {
    co_return result;
  }
  if (++*successes == 2) {
    co_return result;
  }
  asio::steady_timer forever(co_await asio::this_coro::executor,
                             asio::steady_timer::time_point::max());
  co_await forever.async_wait(asio::use_awaitable);  // cancelled when the other side ends
  co_return result;
}

}  // namespace detail

// Both `a` and `b` on the calling coroutine's executor.
inline asio::awaitable<Result<void>> both_until_failure(asio::awaitable<Result<void>> a,
                                                        asio::awaitable<Result<void>> b) {
  using namespace asio::experimental::awaitable_operators;
  auto successes = std::make_shared<std::atomic<int>>(0);
  auto first = co_await (detail::succeed_last(std::move(a), successes) ||
                         detail::succeed_last(std::move(b), successes));
  if (first.index() == 0) {
    co_return std::move(std::get<0>(first));
  }
  co_return std::move(std::get<1>(first));
}

}  // namespace qn::async
