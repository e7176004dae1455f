#pragma once

// ImGui works in points on a display of any scale. On X11 GLFW's window units are
// device pixels: the frame's display size and pointer come in them (FrameInput), and
// the window keeps its size in them; these turn them into points and back.

#include <imgui.h>

namespace quorvanet::gui {

// The frame's display size and pointer, in pixels, turned into points at `scale`
// device pixels per point; the renderer draws it back at pixels.
void frame_in_points(ImGuiIO& io, float scale);

// Window pixels for a size in points: whole, at least one.
int window_pixels(float points, float scale);

// The curves' and circles' tolerances, given in device pixels, as points.
void curve_tolerances(ImGuiStyle& style, float scale);

}  // namespace quorvanet::gui
