#include "gui/platform/frame_input.hpp"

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

void FrameInput::pressed(int button) {
  if (button >= 0 && button < static_cast<int>(just_pressed_.size())) {
    just_pressed_[static_cast<std::size_t>(button)] = true;
  }
}

void FrameInput::begin_frame(ImGuiIO& io, double time, unsigned down,
                             std::optional<ImVec2> pointer) {
  io.DisplaySize = size_;
  if (size_.x > 0 && size_.y > 0) {
    io.DisplayFramebufferScale = {framebuffer_.x / size_.x, framebuffer_.y / size_.y};
  }
  io.DeltaTime = last_time_ > 0 ? static_cast<float>(time - last_time_) : 1.0F / 60.0F;
  last_time_ = time;
  // ImGui's keyboard navigation sets these while its keys are down, and leaves their
  // clearing to the platform's frame.
  std::memset(io.NavInputs, 0, sizeof io.NavInputs);
  for (std::size_t i = 0; i < just_pressed_.size(); ++i) {
    io.MouseDown[i] = just_pressed_[i] || (down >> i & 1U) != 0;
    just_pressed_[i] = false;
  }
  io.MousePos = pointer.value_or(ImVec2(-FLT_MAX, -FLT_MAX));
}

}  // namespace quorvanet::gui
