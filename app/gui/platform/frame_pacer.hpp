#pragma once

// When the window's next frame is due. Input gets its frame at once; everything
// else (a redraw asked for at once or later, the frames that let hover and layout
// settle after input, a held key or button) waits until one frame interval has
// passed since the last frame began, so the window never draws faster than the
// display refreshes, even where the swap does not wait for the display. A window
// that cannot be seen is never due; its first frame once it shows again is due at
// once. No clock of its own: every reading comes in as an argument.

#include <chrono>
#include <optional>

namespace quorvanet::gui {

class FramePacer {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  // 60 frames a second.
  static constexpr Duration frame_interval = std::chrono::nanoseconds(1'000'000'000 / 60);

  // Pointer, key, scroll, resize, exposure: a frame at once, then two more at the
  // pace so that hover and layout settle.
  void input();
  // A frame at `at` (the time of asking for "at once"); the earliest request wins.
  void redraw_at(Instant at);
  // While a key or button is held, a frame at every interval.
  void set_held(bool held) { held_ = held; }
  void set_visible(bool visible);

  // Whether a frame should begin at `now`.
  bool due(Instant now) const;
  // When the next frame becomes due; none while only an event can make one due.
  std::optional<Instant> next_due() const;

  // A frame begins at `now`: the requests it answers are cleared, and requests made
  // while it is drawn ask for the next one.
  void frame_started(Instant now);

 private:
  static constexpr int settle_frames = 3;  // the input's own frame included

  std::optional<Instant> last_frame_;
  std::optional<Instant> requested_;  // earliest redraw asked for
  int settle_left_ = 0;               // input frames still to draw
  bool input_waiting_ = false;        // input not answered by a frame yet
  bool shown_again_ = false;          // visible again after being hidden, no frame since
  bool held_ = false;
  bool visible_ = true;
};

}  // namespace quorvanet::gui
