#pragma once

// Collects log lines while alive, for tests and for callers that want to show
// what a step logged; restores the default sink when destroyed.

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

 private:
  struct Line {
    Level level;
    std::string target;
    std::string message;
    std::string formatted;
  };
  mutable std::mutex lock_;
  std::vector<Line> lines_;
  Level saved_level_;
};

}  // namespace qn::log
