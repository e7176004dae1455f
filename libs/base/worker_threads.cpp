/*
 * Starts a group of threads so that a refused start leaves none of the earlier ones running.
 */
#include "base/worker_threads.hpp"

#include <system_error>

namespace qn {

std::thread start_thread(std::function<void()> body) { return std::thread(std::move(body)); }

Result<std::vector<std::thread>> start_worker_threads(unsigned count,
                                                      const std::function<void()>& body,
                                                      const std::function<void()>& stop,
                                                      const ThreadStarter& start) {
  std::vector<std::thread> workers;
  // Before the first thread: a full vector could not take a running one.
  workers.reserve(count);
  try {
    for (unsigned i = 0; i < count; ++i) {
      workers.push_back(start(body));
    }
  } catch (const std::system_error& e) {
    // The order matters: join waits for body to return, which it does only after stop. Destroying
    // a thread that is still joinable would end the process.
    stop();
    for (auto& worker : workers) {
      worker.join();
    }
    return Error::from_error_code(e.code()).context("start worker threads");
  }
  return workers;
}

}  // namespace qn
