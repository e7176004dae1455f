#pragma once

// What a frame may ask of its window: commands, state, the pointer's shape, the
// next frame, the clock and an image of the window. The frame code sees only this;
// the GLFW window behind it is the platform's.

#include <chrono>
#include <filesystem>
#include <functional>

#include "base/error.hpp"

namespace quorvanet::gui {

// The window edge or corner a resize pulls, clockwise from the top-left corner: the
// order of the window manager's move-resize directions 0 to 7.
enum class ResizeEdge { NorthWest, North, NorthEast, East, SouthEast, South, SouthWest, West };

enum class PointerShape {
  Arrow,
  PointingHand,
  Text,
  ResizeNorthWest,
  ResizeNorth,
  ResizeNorthEast,
  ResizeEast,
  ResizeSouthEast,
  ResizeSouth,
  ResizeSouthWest,
  ResizeWest,
};

PointerShape resize_cursor(ResizeEdge edge);

class WindowControl {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  virtual ~WindowControl() = default;

  virtual bool maximized() const = 0;
  virtual void set_maximized(bool maximized) = 0;
  virtual void minimize() = 0;
  // Ends the loop after this frame; the runner then takes the exit path.
  virtual void close() = 0;
  // Makes the window visible, un-minimizes it (only when minimized, since a restore
  // also un-maximizes) and gives it focus.
  virtual void raise() = 0;

  // Hand the pointer to the window manager, which moves or resizes the window until
  // the primary button is released.
  virtual void begin_move() = 0;
  virtual void begin_resize(ResizeEdge edge) = 0;

  // The pointer's shape for this frame; unset frames show the toolkit's own.
  virtual void set_cursor(PointerShape shape) = 0;

  // Another frame at once, or within `delay`; the earliest request wins.
  virtual void request_redraw() = 0;
  virtual void request_redraw_after(std::chrono::milliseconds delay) = 0;

  virtual Instant now() const = 0;

  using CaptureDone = std::function<void(const qn::Result<void>& written)>;
  // Writes this frame's image to `path` as PNG once it is drawn, then tells `done`.
  virtual void capture(std::filesystem::path path, CaptureDone done) = 0;
};

}  // namespace quorvanet::gui
