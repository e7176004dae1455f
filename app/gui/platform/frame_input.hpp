#pragma once

// What a frame tells ImGui about the window (its size, the time step, the pointer and
// its buttons), kept from GLFW's callbacks where they tell it. ImGui's GLFW back end
// asks the X server for the size twice, the focus and the pointer at every frame:
// four round trips a frame, 240 a second while the window animates. Here the frame
// asks only for the pointer, and only when the back end would.
//
// The buttons' presses and releases reach ImGui one a frame, each where the pointer
// was when it happened: a click made and left quickly between two slow frames still
// lands on what it was made on.

#include <imgui.h>

#include <array>
#include <cstddef>
#include <deque>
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
  // The pointer moved to `at`, in the window's units.
  void moved(ImVec2 at);
  // A button went down or up, where the pointer last moved to.
  void button(int button, bool down);
  // The window manager took the primary button for a move or resize and eats its
  // release: the button is up from the next frame on.
  void primary_taken() { down_[0] = false; }

  // Whether the frame is to read the pointer: it is in the window, or the window has
  // the focus (its place then counts wherever it is).
  bool reads_pointer() const { return entered_ || focused_; }
  // A button is down, or a press or release still waits for a frame of its own.
  bool buttons_held() const;
  // Where the primary button last went down, when the pointer had moved in the window
  // before.
  std::optional<ImVec2> primary_pressed_at() const { return primary_pressed_at_; }
  // Fills `io` as the back end does for a frame at `time` (seconds). `pointer`: where
  // the pointer is, in the window's units, when the frame reads it; the frame that
  // takes the oldest waiting press or release puts it where that happened instead.
  void begin_frame(ImGuiIO& io, double time, std::optional<ImVec2> pointer);

 private:
  struct ButtonChange {
    std::size_t button;
    bool down;
    std::optional<ImVec2> at;
  };

  ImVec2 size_;
  ImVec2 framebuffer_;
  double last_time_ = 0;
  bool entered_ = false;
  bool focused_ = false;
  std::optional<ImVec2> pointer_;
  std::optional<ImVec2> primary_pressed_at_;
  std::deque<ButtonChange> waiting_;
  std::array<bool, buttons> down_{};  // as the frames have shown them
};

}  // namespace quorvanet::gui
