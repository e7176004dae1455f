#pragma once

// The per-connection helper's watch on the client process that started it.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>

namespace qn::helper {

// True while `pid` exists, also when it may not be signalled (another user's).
bool process_alive(std::uint32_t pid);

// Returns once `pid` is gone, checking after every `period`; the first check comes
// one period after the start.
asio::awaitable<void> watch_parent(std::uint32_t pid, std::chrono::steady_clock::duration period);

}  // namespace qn::helper
