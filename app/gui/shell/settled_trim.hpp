#pragma once

// Gives the heap's free pages back to the system once the window has settled on what
// it shows. Leaving a screen, or connecting, frees the last view's draw data and the
// driver's memory for its draws in small blocks, which glibc keeps resident in its
// heap; the new view's first frames allocate and free more. Once the view has stayed
// the same for a while, one trim returns what is left free, and the frames after it
// (the connected home's halo animates at 60 a second) take back only a little of it.
// No clock of its own: every reading comes in as an argument.

#include <chrono>
#include <functional>
#include <optional>

namespace quorvanet::gui {

class SettledTrim {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  // Long enough for a screen's loads and its first font bakes, short enough that a
  // user who stays on the screen has the memory back at once.
  static constexpr std::chrono::milliseconds settle{500};

  explicit SettledTrim(std::function<void()> trim) : trim_(std::move(trim)) {}

  // A frame began at `now`; `changed`: it shows another view than the frame before.
  // Trims once the view has stayed the same for `settle`. Returns when a frame
  // should come to do so, while a trim waits.
  std::optional<Instant> frame(bool changed, Instant now);

 private:
  std::function<void()> trim_;
  std::optional<Instant> due_;
};

}  // namespace quorvanet::gui
