#pragma once

// Keyboard focus over the client's own items. Tab and Shift+Tab step through the
// clickable items and text fields of the focused window in the order they were drawn
// (ImGui 1.86 tabs only between text inputs); Space or Enter activates the focused
// item; a ring in `accent` marks it. The focus is the toolkit's nav focus, so its
// arrow-key navigation and the ids stay in agreement.

#include <imgui.h>

#include "gui/platform/paint.hpp"

namespace quorvanet::gui {

// An item drawn this frame that Tab can reach, where it lies even when clipped. The
// first stop of a frame first carries out a Tab pressed in it, over the previous
// frame's stops.
void tab_stop(ImGuiID id, const Rect& rect, bool text_input);

// The focused item `id` was activated from the keyboard this frame. Enter that
// confirms a text field activates nothing else.
bool keyboard_activated(ImGuiID id);

// Paints the ring around `rect` when `id` has the keyboard focus.
void paint_focus_ring(ImGuiID id, const Rect& rect);

}  // namespace quorvanet::gui
