#pragma once

// Collects log lines while alive, for tests and for callers that want to show
// what a step logged; restores the default sink when destroyed.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace qn::log {

class Capture {
 public:
  explicit Capture(Level level = Level::Debug);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Every line so far, formatted as the default sink writes it.
  std::vector<std::string> lines() const;
  // True when some line of `target` contains `text`.
  bool contains(std::string_view target, std::string_view text) const;
  // Like `contains`, but waits up to `timeout` for a line another thread logs.
  bool wait_for(std::string_view target, std::string_view text,
                std::chrono::milliseconds timeout) const;

 private:
  struct Line {
    Level level;
    std::string target;
    std::string message;
    std::string formatted;
  };
  bool contains_locked(std::string_view target, std::string_view text) const;

  mutable std::mutex lock_;
  mutable std::condition_variable added_;
  std::vector<Line> lines_;
  Level saved_level_;
};

}  // namespace qn::log
