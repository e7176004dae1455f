#pragma once

// Runs the client in its window: the App is made when the window exists, drawn
// every due frame, and the process ends on one path when the window closes.

#include <functional>

#include "base/error.hpp"
#include "entry/client.hpp"
#include "gui/platform/redraw_handle.hpp"
#include "gui/platform/window_control.hpp"
#include "gui/shell/app.hpp"

namespace quorvanet::gui {

// How a test tool drives the window: `attach` gets the redraw handle once the
// window exists (to wake the loop from its own thread); `after_frame` runs after
// each frame's drawing, and `while_hidden` after each logic step of a window that
// cannot be seen.
struct TestDriver {
  std::function<void(RedrawHandle redraw)> attach;
  std::function<void(App& app, WindowControl& window)> after_frame;
  std::function<void(App& app, WindowControl& window)> while_hidden;
};

// Returns only when the window cannot be opened; otherwise the process ends with
// the App's exit status once the window closes (see end_process).
qn::Result<void> run_app_window(const entry::LaunchValues& launch, AppSeams seams = {},
                                TestDriver driver_for_test = {});

}  // namespace quorvanet::gui
