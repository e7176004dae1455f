#pragma once

// Short-lived messages at the bottom of the window: their queue, fade and drawing.

#include <chrono>

#include "gui/platform/window_control.hpp"
#include "gui/shell/frame_layout.hpp"

namespace quorvanet::gui {

class App;

inline constexpr std::chrono::milliseconds toast_life{3500};

// 0..1: in over the first 0.15 s, out from 3.1 s to 3.5 s; a negative age counts as 0.
float toast_opacity(std::chrono::steady_clock::duration age);
// The text's wrap width in a window this wide.
float toast_wrap_width(float window_width);

// Drops the expired toasts and draws the rest on the foreground layer, newest at the
// bottom; asks for the next frame while any is left.
void draw_toasts(App& app, WindowControl& window, const FrameLayout& layout);

}  // namespace quorvanet::gui
