/*
 * Stores the flag before posting the event, so the woken loop can find it.
 */
#include "gui/platform/redraw_handle.hpp"

#include <GLFW/glfw3.h>

namespace quorvanet::gui {

void RedrawHandle::operator()() const {
  shared_->wanted.store(true);
  std::scoped_lock guard(shared_->lock);
  if (shared_->alive) {
    glfwPostEmptyEvent();
  }
}

}  // namespace quorvanet::gui
