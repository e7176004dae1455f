#pragma once

// Runs one coroutine on a test's io_context to its end, bounded by a deadline so
// that a hang fails the test instead of stalling it. Results need not be
// default-constructible.

#include <fmt/format.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace qn::proto::test {

inline constexpr std::chrono::seconds kTaskDeadline{20};

// No value when the deadline passed first; the task is then left suspended and
// goes with `io`.
template <class T>
std::optional<T> run_task(asio::io_context& io, asio::awaitable<T> task,
                          std::chrono::milliseconds deadline = kTaskDeadline) {
  auto out = std::make_shared<std::optional<T>>();
  asio::co_spawn(
      io,
      [out, task = std::move(task)]() mutable -> asio::awaitable<void> {
        out->emplace(co_await std::move(task));
      },
      [](std::exception_ptr e) {
        if (e) {
          std::rethrow_exception(e);
        }
      });
  io.restart();
  io.run_for(deadline);
  return std::move(*out);
}

// Why a task's result is no value: the deadline, or the error chain.
template <class T>
std::string failure_text(const std::optional<Result<T>>& r) {
  if (!r) {
    return "timed out";
  }
  return *r ? std::string() : fmt::format("{:#}", r->error());
}

}  // namespace qn::proto::test
