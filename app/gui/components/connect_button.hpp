#pragma once

// The power button as the home screens place it: sensed under the id "power",
// a pointing hand while hovered, and a click that connects or disconnects.

#include "gui/platform/paint.hpp"
#include "gui/platform/window_control.hpp"
#include "gui/shell/app.hpp"

namespace quorvanet::gui {

// Senses the square at `rect` in the current window and paints the button there.
// A click acts before the paint, so its frame already shows the new phase.
void connect_button(App& app, WindowControl& window, const Rect& rect);

}  // namespace quorvanet::gui
