#pragma once

// Pages the client asks the browser to show, opened off the GUI thread: the opener
// may block for seconds, and a frame must never wait on it.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "api/browser_opener.hpp"

namespace quorvanet::gui {

class BrowserWorker {
 public:
  explicit BrowserWorker(std::shared_ptr<qn::api::BrowserOpener> opener);
  // finish() with the exit path's limit.
  ~BrowserWorker();
  BrowserWorker(const BrowserWorker&) = delete;
  BrowserWorker& operator=(const BrowserWorker&) = delete;

  // Queues the address; the one thread starts with the first. Failures are dropped.
  void open(std::string url);
  // Takes no more addresses and joins the thread once the queued ones are open;
  // false when that took longer than `limit` and the thread was left to the
  // process's end.
  bool finish(std::chrono::milliseconds limit);

  // The exit path's limit: one open by the default opener, and some slack.
  static constexpr std::chrono::milliseconds exit_wait{2500};

 private:
  struct Queue;
  // Shared with the thread, which may outlive this object after a late finish().
  std::shared_ptr<Queue> queue_;
  std::thread thread_;
};

}  // namespace quorvanet::gui
