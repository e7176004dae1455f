#pragma once

// What GLFW 3.3 cannot do on X11: hand a move or resize to the window manager, and
// show the diagonal resize cursors. Xlib stays inside the .cpp (its macros `None`
// and `Success` would clash with our names).

#include <imgui.h>

#include <array>
#include <optional>

#include "gui/platform/window_control.hpp"

struct GLFWwindow;
struct _XDisplay;

namespace quorvanet::gui {

class X11WindowManager {
 public:
  // `window` outlives this.
  explicit X11WindowManager(GLFWwindow* window);
  ~X11WindowManager();
  X11WindowManager(const X11WindowManager&) = delete;
  X11WindowManager& operator=(const X11WindowManager&) = delete;

  // Asks the window manager to move the window (no edge) or resize it by `edge`
  // while the primary button stays down, from where it was pressed (`pressed_at`, in
  // the window's pixels; where the pointer is now when unknown). False when the
  // manager does not offer that.
  bool begin_move_resize(std::optional<ResizeEdge> edge, std::optional<ImVec2> pressed_at);
  void show_cursor(PointerShape shape);

 private:
  bool supports_move_resize() const;

  _XDisplay* display_;
  unsigned long window_;
  std::array<unsigned long, 11> cursors_{};
  std::optional<PointerShape> shown_;
};

}  // namespace quorvanet::gui
