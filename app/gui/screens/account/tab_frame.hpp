#pragma once

// The frame of the Account, Devices and Settings tabs, and what it hands its body.

#include <functional>

#include "gui/platform/window_control.hpp"
#include "gui/shell/app.hpp"
#include "gui/theme/palette.hpp"

namespace quorvanet::gui {

struct TabFrameArgs {
  App& app;
  WindowControl& window;
  // The width where the frame was placed; a body's full width is this − 40 × s.
  float width;
  Lang lang;
  const Palette& palette;
};

// Margins of 20 left and right, 16 at the top and 32 at the bottom (× UI_SCALE)
// around `body`, placed at the cursor.
void tab_frame(App& app, WindowControl& window,
               const std::function<void(const TabFrameArgs&)>& body);

// What a body may use as its full width: the frame's inner width.
float tab_body_width(const TabFrameArgs& args);

}  // namespace quorvanet::gui
