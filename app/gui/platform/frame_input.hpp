#pragma once

// What a frame tells ImGui about the window (its size, the time step, the pointer and
// its buttons), kept from GLFW's callbacks. ImGui's GLFW back end asks the X server
// for the size twice, the focus and the pointer at every frame: four round trips a
// frame, 240 a second while the window animates. Here the frame asks nothing.

#include <imgui.h>

#include <array>
#include <cstddef>

namespace quorvanet::gui {

class FrameInput {
 public:
  static constexpr std::size_t buttons = 5;  // the mouse buttons ImGui knows

  // The window's size in its units, and its framebuffer's in pixels.
  void resized(int width, int height);
  void framebuffer_resized(int width, int height);
  // Where the pointer moved to, in the window's units; whether it is in the window.
  void pointer_moved(double x, double y);
  void pointer_entered(bool entered);
  // A press shows in the next frame even when its release comes before it.
  void pressed(int button);

  // Fills `io` as the back end does for a frame at `time` (seconds). `down`: a bit for
  // each button GLFW holds down; `followed`: one of our buttons is down, so the pointer
  // is followed outside the window too (X sends its moves to the window it was pressed
  // in). Out of the window with no button down, the pointer has no place.
  void begin_frame(ImGuiIO& io, double time, unsigned down, bool followed);

 private:
  ImVec2 size_;
  ImVec2 framebuffer_;
  double last_time_ = 0;
  ImVec2 pointer_{-FLT_MAX, -FLT_MAX};
  bool entered_ = false;
  std::array<bool, buttons> just_pressed_{};
};

}  // namespace quorvanet::gui
