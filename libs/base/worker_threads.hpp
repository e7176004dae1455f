#pragma once

// Starting a runtime's worker threads when the system may refuse one: the threads
// already started are stopped and joined, and the refusal comes back as an error
// instead of an exception that would end the process.

#include <functional>
#include <thread>
#include <vector>

#include "base/error.hpp"

namespace qn {

// Starts one thread running `body`; throws std::system_error when it cannot.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;
std::thread start_thread(std::function<void()> body);

// `count` threads running `body`, or, when one cannot start, the error "start
// worker threads" over the system's, after `stop` (which makes `body` return) was
// called and the threads already running were joined.
Result<std::vector<std::thread>> start_worker_threads(unsigned count,
                                                      const std::function<void()>& body,
                                                      const std::function<void()>& stop,
                                                      const ThreadStarter& start = start_thread);

}  // namespace qn
