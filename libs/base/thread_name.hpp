#pragma once

// Named threads. The name is kept thread-local for log lines (the kernel's copy
// is cut to 15 bytes) and given to the kernel for ps and debuggers.

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace qn {

// Names the calling thread.
void set_thread_name(std::string_view name);
// The name set_thread_name gave the calling thread; none for a thread never named.
std::optional<std::string_view> thread_name();

// Starts a thread that names itself `name`, then runs `body`.
template <class F>
std::thread start_named_thread(std::string name, F&& body) {
  return std::thread([name = std::move(name), body = std::forward<F>(body)]() mutable {
    set_thread_name(name);
    std::move(body)();
  });
}

}  // namespace qn
