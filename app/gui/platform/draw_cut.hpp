#pragma once

// A frame's draws cut down to the rectangles a frame changed, to draw only those again
// over the last frame's pixels. For each draw list, rectangle after rectangle, each
// command keeps the triangles that can reach the rectangle, under the part of its own
// scissor inside it. Inside the rectangles every pixel gets the same triangles in the
// same order as the whole frame gives it; outside them nothing is drawn.

#include "gui/platform/frame_damage.hpp"

namespace quorvanet::gui {

// Rewrites the frame's draw lists in place (they are made anew every frame). False,
// with the lists untouched, when a scissor cannot be set exactly to a rectangle's
// part: the frame is then to be drawn whole.
bool cut_draws_to(ImDrawData& data, const Damage& damage);

}  // namespace quorvanet::gui
