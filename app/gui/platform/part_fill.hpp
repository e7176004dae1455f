#pragma once

// Fills rectangles of the back buffer in one draw: a quad a rectangle, written without
// blending, so each pixel inside gets exactly what it is filled with. Cleared, it gets
// what a clear gives it; copied from a texture, the texel of its place there.
// Mesa's software renderer clears a scissored part, and copies a part of a texture to
// the window, with a draw of its own, its state saved and set again around each; at a
// few dozen parts a frame (the connected power button's halo) that costs more CPU, and
// megabytes more heap, than one draw of them all.

#include <span>
#include <vector>

namespace quorvanet::gui {

struct PixelRect;

class PartFill {
 public:
  PartFill() = default;
  PartFill(const PartFill&) = delete;
  PartFill& operator=(const PartFill&) = delete;

  // Whether the context can build the programs; made on the first call, where the
  // context is current.
  bool ready();
  // Clears `rects` (device pixels from the top left, disjoint) of a framebuffer of
  // `width` × `height` whose viewport covers it, to transparent. False, with nothing
  // drawn, when the context cannot build the programs: the caller clears them its own
  // way then. Leaves the GL state it found; the objects it makes die with the context.
  bool clear(std::span<const PixelRect> rects, int width, int height);
  // Fills `rects` with the pixels of `texture`, whose bottom-left texel holds the
  // framebuffer's pixel `origin_x`, `origin_y` (GL's pixels, from the bottom left).
  bool copy_from(unsigned texture, int origin_x, int origin_y, std::span<const PixelRect> rects,
                 int width, int height);

 private:
  struct Program {
    unsigned id = 0;
    int size_location = -1;
  };
  bool make();
  bool fill(const Program& program, std::span<const PixelRect> rects, int width, int height);

  bool tried_ = false;
  Program clear_;
  Program copy_;
  int origin_location_ = -1;
  unsigned vertex_array_ = 0;
  unsigned buffer_ = 0;
  std::vector<float> corners_;  // kept from frame to frame, with its room
};

}  // namespace quorvanet::gui
