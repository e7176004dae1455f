/*
 * Opens addresses one after another on a single thread. open() appends to a deque under the lock
 * and starts the thread on first use; run() takes addresses out in order and calls the opener.
 * finish() sets `finishing`, after which new addresses are dropped while the queued ones are still
 * opened, then waits for `ended` within its limit.
 */
#include "gui/shell/browser_worker.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace quorvanet::gui {

struct BrowserWorker::Queue {
  explicit Queue(std::shared_ptr<qn::api::BrowserOpener> o) : opener(std::move(o)) {}

  void run() {
    std::unique_lock guard(lock);
    while (true) {
      wake.wait(guard, [this] { return finishing || !urls.empty(); });
      // The wait passes on either condition, so an empty queue here means `finishing` is set.
      if (urls.empty()) {
        ended = true;
        wake.notify_all();
        return;
      }
      std::string url = std::move(urls.front());
      urls.pop_front();
      guard.unlock();
      // Not logged: an address may carry a sign-in or payment token.
      (void)opener->open(url);
      guard.lock();
    }
  }

  const std::shared_ptr<qn::api::BrowserOpener> opener;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::string> urls;  // guarded by lock
  bool finishing = false;        // guarded by lock
  bool ended = false;            // guarded by lock; run() returned
};

BrowserWorker::BrowserWorker(std::shared_ptr<qn::api::BrowserOpener> opener)
    : queue_(std::make_shared<Queue>(std::move(opener))) {}

BrowserWorker::~BrowserWorker() { finish(exit_wait); }

void BrowserWorker::open(std::string url) {
  std::scoped_lock guard(queue_->lock);
  if (queue_->finishing) {
    return;
  }
  queue_->urls.push_back(std::move(url));
  if (!thread_.joinable()) {
    thread_ = std::thread([queue = queue_] { queue->run(); });
  }
  queue_->wake.notify_all();
}

bool BrowserWorker::finish(std::chrono::milliseconds limit) {
  std::unique_lock guard(queue_->lock);
  queue_->finishing = true;
  queue_->wake.notify_all();
  // Also true after an earlier finish() joined or detached, so the destructor's second call
  // returns at once.
  if (!thread_.joinable()) {
    return true;
  }
  const bool ended = queue_->wake.wait_for(guard, limit, [this] { return queue_->ended; });
  guard.unlock();
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();
  }
  return ended;
}

}  // namespace quorvanet::gui
