#pragma once

// What a frame tells ImGui about the window (its size, the time step, the pointer and
// its buttons), kept from GLFW's callbacks where they tell it. ImGui's GLFW back end
// asks the X server for the size twice, the focus and the pointer at every frame:
// four round trips a frame, 240 a second while the window animates. Here the frame
// asks only for the pointer, and only when the back end would.

#include <imgui.h>

#include <array>
#include <cstddef>
#include <optional>

namespace quorvanet::gui {

class FrameInput {
 public:
  static constexpr std::size_t buttons = 5;  // the mouse buttons ImGui knows

  // The window's size in its units, and its framebuffer's in pixels.
  void resized(int width, int height);
  void framebuffer_resized(int width, int height);
  // Whether the pointer is in the window; whether the window has the keyboard focus.
  void pointer_entered(bool entered);
  void focused(bool focused);
  // A press shows in the next frame even when its release comes before it.
  void pressed(int button);

  // Whether the frame is to read the pointer: it is in the window, or the window has
  // the focus (its place then counts wherever it is).
  bool reads_pointer() const { return entered_ || focused_; }
  // Fills `io` as the back end does for a frame at `time` (seconds). `down`: a bit for
  // each button GLFW holds down; `pointer`: where the pointer is, in the window's
  // units, when the frame reads it.
  void begin_frame(ImGuiIO& io, double time, unsigned down, std::optional<ImVec2> pointer);

 private:
  ImVec2 size_;
  ImVec2 framebuffer_;
  double last_time_ = 0;
  bool entered_ = false;
  bool focused_ = false;
  std::array<bool, buttons> just_pressed_{};
};

}  // namespace quorvanet::gui
