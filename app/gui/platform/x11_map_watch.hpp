#pragma once

// Tells when the window was mapped or unmapped, from the notifications that GLFW's
// connection reads (GLFW 3.3 drops them), so that the window asks the X server for
// its state only then instead of at every frame. A window manager unmaps a window it
// minimizes; so can a client. Xlib stays inside the .cpp.

struct GLFWwindow;

namespace quorvanet::gui {

class X11MapWatch {
 public:
  // One watch at a time; `window` outlives it.
  explicit X11MapWatch(GLFWwindow* window);
  ~X11MapWatch();
  X11MapWatch(const X11MapWatch&) = delete;
  X11MapWatch& operator=(const X11MapWatch&) = delete;

  // True once after GLFW read a Map or Unmap notification of the window.
  bool changed();
};

}  // namespace quorvanet::gui
