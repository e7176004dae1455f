#pragma once

// The factor every drawing routine multiplies its logical sizes by. Per thread, so
// that drawing on the GUI thread cannot be disturbed by any other.

namespace quorvanet::gui {

extern thread_local float UI_SCALE;

// Sets UI_SCALE for one scope and puts the previous value back at its end.
class ScopedUiScale {
 public:
  explicit ScopedUiScale(float scale) : saved_(UI_SCALE) { UI_SCALE = scale; }
  ~ScopedUiScale() { UI_SCALE = saved_; }
  ScopedUiScale(const ScopedUiScale&) = delete;
  ScopedUiScale& operator=(const ScopedUiScale&) = delete;

 private:
  float saved_;
};

}  // namespace quorvanet::gui
