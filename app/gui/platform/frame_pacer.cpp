/*
 * Input, redraw requests and held keys are folded into one due time, which due compares with the
 * caller's clock reading. frame_started must come before the drawing, or it would clear requests
 * made during it.
 */
#include "gui/platform/frame_pacer.hpp"

#include <algorithm>

namespace quorvanet::gui {

void FramePacer::input() {
  input_waiting_ = true;
  settle_left_ = settle_frames;
}

void FramePacer::redraw_at(Instant at) {
  if (!requested_ || at < *requested_) {
    requested_ = at;
  }
}

void FramePacer::set_visible(bool visible) {
  if (visible && !visible_) {
    shown_again_ = true;
  }
  visible_ = visible;
}

std::optional<FramePacer::Instant> FramePacer::next_due() const {
  if (!visible_) {
    return std::nullopt;
  }
  if (input_waiting_ || shown_again_ || !last_frame_) {
    return Instant::min();
  }
  std::optional<Instant> wanted = requested_;
  if (settle_left_ > 0 || held_) {
    wanted = Instant::min();
  }
  if (!wanted) {
    return std::nullopt;
  }
  // Instant::min() from above is raised here to the pace: after a frame at 100 ms, the next is due
  // at about 116.7 ms.
  return std::max(*wanted, *last_frame_ + frame_interval);
}

bool FramePacer::due(Instant now) const {
  const auto at = next_due();
  return at && now >= *at;
}

void FramePacer::frame_started(Instant now) {
  last_frame_ = now;
  requested_.reset();
  input_waiting_ = false;
  shown_again_ = false;
  settle_left_ = std::max(0, settle_left_ - 1);
}

}  // namespace quorvanet::gui
