/*
 * A changed frame restarts the 500 ms wait; a later unchanged one trims once.
 */
#include "gui/shell/settled_trim.hpp"

namespace quorvanet::gui {

std::optional<SettledTrim::Instant> SettledTrim::frame(bool changed, Instant now) {
  if (changed) {
    due_ = now + settle;
  } else if (due_ && now >= *due_) {
    due_.reset();
    trim_();
  }
  return due_;
}

}  // namespace quorvanet::gui
