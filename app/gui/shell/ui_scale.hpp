#pragma once

// The factor every drawing routine multiplies its logical sizes by. Per thread, so
// that drawing on the GUI thread cannot be disturbed by any other.
//
// Sizes stay logical points everywhere; the display scale says how many device pixels
// a point covers on the window's screen, and whatever is rasterised (glyphs, images,
// the text pen, hairlines) is made at and aligned to those pixels.

namespace quorvanet::gui {

extern thread_local float UI_SCALE;

// Sets UI_SCALE for one scope and puts the previous value back at its end.
class ScopedUiScale {
 public:
  explicit ScopedUiScale(float scale) : saved_(UI_SCALE) { UI_SCALE = scale; }
  ~ScopedUiScale() { UI_SCALE = saved_; }
  ScopedUiScale(const ScopedUiScale&) = delete;
  ScopedUiScale& operator=(const ScopedUiScale&) = delete;

 private:
  float saved_;
};

// Device pixels per point: the window's content scale (on X11 Xft.dpi / 96), 1 until
// the window has read it. Read and set on the GUI thread only.
float display_scale();
void set_display_scale(float scale);

// A position in points moved to the nearest device pixel edge, or the one at or
// before it (within a thousandth of a pixel).
float round_to_pixel(float points);
float floor_to_pixel(float points);

}  // namespace quorvanet::gui
