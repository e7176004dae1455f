#include "base/async/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

namespace qn::async {

struct BlockingPool::State {
  explicit State(Options o) : options(o) {}
  const Options options;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<detail::UniqueFunction<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool closing = false;
};

BlockingPool::BlockingPool(Options options) : state_(std::make_shared<State>(options)) {}

BlockingPool::~BlockingPool() {
  std::scoped_lock lock(state_->lock);
  state_->closing = true;
  state_->wake.notify_all();
}

BlockingPool& BlockingPool::shared() {
  static BlockingPool pool;
  return pool;
}

std::size_t BlockingPool::threads() const {
  std::scoped_lock lock(state_->lock);
  return state_->threads;
}

void BlockingPool::submit(detail::UniqueFunction<void()> job) {
  std::unique_lock lock(state_->lock);
  state_->jobs.push_back(std::move(job));
  // Idle threads that were woken but have not taken a job yet still count as idle.
  if (state_->idle >= state_->jobs.size()) {
    state_->wake.notify_one();
    return;
  }
  if (state_->threads >= state_->options.max_threads) {
    if (state_->threads == 0) {
      // No thread may ever take it: refused as when no thread can start.
      state_->jobs.pop_back();
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return;  // the next thread to finish takes it
  }
  try {
    std::thread(worker, state_).detach();
    ++state_->threads;
  } catch (const std::system_error&) {
    if (state_->threads == 0) {
      state_->jobs.pop_back();
      throw;
    }
  }
}

void BlockingPool::worker(std::shared_ptr<State> state) {
  std::unique_lock lock(state->lock);
  for (;;) {
    if (state->jobs.empty()) {
      if (state->closing) {
        break;
      }
      ++state->idle;
      const bool woken = state->wake.wait_for(
          lock, state->options.keep_alive, [&] { return !state->jobs.empty() || state->closing; });
      --state->idle;
      if (!woken) {
        break;
      }
      continue;
    }
    auto job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.unlock();
    job();
    job = {};  // its captures go before the lock is taken again
    lock.lock();
  }
  --state->threads;
}

}  // namespace qn::async
