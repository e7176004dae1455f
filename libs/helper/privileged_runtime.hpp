#pragma once

// The asynchronous runtime of the two privileged modes, the per-connection helper
// and the tunnel service: exactly three worker threads.

#include <asio/awaitable.hpp>
#include <functional>

#include "base/error.hpp"
#include "base/worker_threads.hpp"

namespace qn::helper {

// Runs the body made by `make_body` to completion on a fresh runtime while the
// calling thread waits, then stops the runtime and joins its threads; what is
// still alive then is cancelled as the runtime goes away. When a thread cannot
// start, the body never runs and that error is the result.
Result<void> run_on_privileged_runtime(
    const std::function<asio::awaitable<Result<void>>()>& make_body,
    const ThreadStarter& start = start_thread);

}  // namespace qn::helper
