#pragma once

// Clears rectangles of the back buffer to transparent in one draw: a quad a rectangle,
// written without blending, so each pixel inside gets exactly what a clear gives it.
// Mesa's software renderer clears a scissored part with a draw of its own, its state
// saved and set again around each; at a few dozen parts a frame (the connected power
// button's halo) its heap grows by megabytes more than with one draw of them all.

#include <span>
#include <vector>

namespace quorvanet::gui {

struct PixelRect;

class PartClear {
 public:
  PartClear() = default;
  PartClear(const PartClear&) = delete;
  PartClear& operator=(const PartClear&) = delete;

  // Clears `rects` (device pixels from the top left, disjoint) of a framebuffer of
  // `width` × `height` whose viewport covers it. False, with nothing drawn, when the
  // context cannot build the program: the caller clears them its own way then. Leaves
  // the GL state it found; the objects it makes die with the context.
  bool clear(std::span<const PixelRect> rects, int width, int height);

 private:
  bool make();

  bool tried_ = false;
  unsigned program_ = 0;
  unsigned vertex_array_ = 0;
  unsigned buffer_ = 0;
  int size_location_ = -1;
  std::vector<float> corners_;  // kept from frame to frame, with its room
};

}  // namespace quorvanet::gui
