#pragma once

// Time bounds around an operation: `op || timer`. Whichever finishes first wins;
// the other is cancelled and waited for, so when a bound expires the operation has
// been dropped and whatever it opened is closed by the time the call returns.

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <utility>
#include <variant>

namespace qn::async {

using SteadyClock = std::chrono::steady_clock;

// The result of `op`, or std::nullopt when `deadline` came first.
template <class T>
asio::awaitable<std::optional<T>> with_deadline(asio::awaitable<T> op,
                                                SteadyClock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto first = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
  if (first.index() == 0) {
    co_return std::move(std::get<0>(first));
  }
  co_return std::nullopt;
}

// True when `op` finished before `deadline`.
inline asio::awaitable<bool> with_deadline(asio::awaitable<void> op,
                                           SteadyClock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto first = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
  co_return first.index() == 0;
}

// The same with a bound that starts now.
template <class T>
auto with_timeout(asio::awaitable<T> op, SteadyClock::duration timeout) {
  return with_deadline(std::move(op), SteadyClock::now() + timeout);
}

inline asio::awaitable<void> sleep_for(SteadyClock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace qn::async
