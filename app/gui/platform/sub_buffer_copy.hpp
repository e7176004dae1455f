#pragma once

// Shows parts of the window's back buffer in the window without a swap, where the GLX
// driver can (GLX_MESA_copy_sub_buffer): a frame that changed a few tiles sends only
// those to the display.

#include <optional>

struct GLFWwindow;

namespace quorvanet::gui {

struct PixelRect;

class SubBufferCopy {
 public:
  // None where the driver has no such copy.
  static std::optional<SubBufferCopy> find(GLFWwindow* window);

  // A rectangle (device pixels from the top left) of a back buffer `height` pixels
  // high, to the window. False when the X server refused it: the driver's back buffer
  // is not that size yet (the window was resized since it last looked), and the
  // caller swaps instead.
  bool copy(const PixelRect& rect, int height) const;

 private:
  using AnyFunction = void (*)();
  SubBufferCopy(void* display, unsigned long drawable, AnyFunction copy)
      : display_(display), drawable_(drawable), copy_(copy) {}

  void* display_;
  unsigned long drawable_;
  AnyFunction copy_;  // the driver's, kept under a neutral type
};

}  // namespace quorvanet::gui
