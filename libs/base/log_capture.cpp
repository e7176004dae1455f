/*
 * Installs a sink that copies each record into a list under one mutex. Readers copy or search that
 * list under the same mutex, and a condition variable wakes those waiting for a line.
 */
#include "base/log_capture.hpp"

namespace qn::log {

Capture::Capture(Level level) : saved_level_(max_level()) {
  set_max_level(level);
  set_sink([this](const Record& r) {
    std::scoped_lock guard(lock_);
    lines_.push_back({r.level, std::string(r.target), std::string(r.message), format_line(r)});
    added_.notify_all();
  });
}

Capture::~Capture() {
  // The sink's lambda holds `this`, so it is replaced before the members it uses are destroyed.
  set_sink({});
  set_max_level(saved_level_);
}

std::vector<std::string> Capture::lines() const {
  std::scoped_lock guard(lock_);
  std::vector<std::string> out;
  for (const auto& l : lines_) {
    out.push_back(l.formatted);
  }
  return out;
}

bool Capture::contains(std::string_view target, std::string_view text) const {
  std::scoped_lock guard(lock_);
  return contains_locked(target, text);
}

bool Capture::wait_for(std::string_view target, std::string_view text,
                       std::chrono::milliseconds timeout) const {
  std::unique_lock guard(lock_);
  return added_.wait_for(guard, timeout, [&] { return contains_locked(target, text); });
}

// The caller must hold lock_; the target has to match exactly, the text anywhere in the message.
bool Capture::contains_locked(std::string_view target, std::string_view text) const {
  for (const auto& l : lines_) {
    if (l.target == target && l.message.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace qn::log
