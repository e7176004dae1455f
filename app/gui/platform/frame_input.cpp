/*
 * Window and pointer callbacks keep only the newest state, while button changes queue up, each
 * with the pointer position of its moment. begin_frame copies this into ImGuiIO and takes at most
 * one change off the queue, so a press and release that arrive between two frames show up in two
 * successive frames.
 */
#include "gui/platform/frame_input.hpp"

#include <algorithm>
#include <cstring>

namespace quorvanet::gui {

void FrameInput::resized(int width, int height) {
  size_ = {static_cast<float>(width), static_cast<float>(height)};
}

void FrameInput::framebuffer_resized(int width, int height) {
  framebuffer_ = {static_cast<float>(width), static_cast<float>(height)};
}

void FrameInput::pointer_entered(bool entered) { entered_ = entered; }

void FrameInput::focused(bool focused) { focused_ = focused; }

void FrameInput::moved(ImVec2 at) { pointer_ = at; }

void FrameInput::button(int button, bool down) {
  if (button < 0 || button >= static_cast<int>(buttons)) {
    return;
  }
  if (button == 0 && down) {
    primary_pressed_at_ = pointer_;
  }
  waiting_.push_back({static_cast<std::size_t>(button), down, pointer_});
}

bool FrameInput::buttons_held() const {
  // A queued change counts as held, even a release, because it still needs a begin_frame to reach
  // ImGui.
  return !waiting_.empty() || std::find(down_.begin(), down_.end(), true) != down_.end();
}

void FrameInput::begin_frame(ImGuiIO& io, double time, std::optional<ImVec2> pointer) {
  io.DisplaySize = size_;
  // Guards the division: at zero size the scale keeps its earlier value.
  if (size_.x > 0 && size_.y > 0) {
    io.DisplayFramebufferScale = {framebuffer_.x / size_.x, framebuffer_.y / size_.y};
  }
  // The first frame has no earlier time to subtract, so it counts as one sixtieth of a second.
  io.DeltaTime = last_time_ > 0 ? static_cast<float>(time - last_time_) : 1.0F / 60.0F;
  last_time_ = time;
  // ImGui's keyboard navigation sets these while its keys are down, and leaves their
  // clearing to the platform's frame.
  std::memset(io.NavInputs, 0, sizeof io.NavInputs);
  if (!waiting_.empty()) {
    const ButtonChange change = waiting_.front();
    waiting_.pop_front();
    down_[change.button] = change.down;
    if (change.at) {
      pointer = change.at;
    }
  }
  for (std::size_t i = 0; i < buttons; ++i) {
    io.MouseDown[i] = down_[i];
  }
  io.MousePos = pointer.value_or(ImVec2(-FLT_MAX, -FLT_MAX));
}

}  // namespace quorvanet::gui
