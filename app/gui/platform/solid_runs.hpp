#pragma once

// The runs of triangles a frame fills with plain colour (all three corners at the
// atlas's white pixel) drawn by a program that samples no texture. On Mesa's software
// renderer the texture's filtering is a good part of every pixel's cost, and the
// connected power button's halo (its rings, shadow and disc) is thousands of such
// triangles, every frame. The white pixel is exactly white, so the colour is the same.
// Only frames drawn in parts use it: a frame drawn whole (a new screen, a new size)
// comes seldom, and the window's first frame needs no second program made first.

#include <imgui.h>

#include <vector>

namespace quorvanet::gui {

class SolidRuns {
 public:
  SolidRuns() = default;
  SolidRuns(const SolidRuns&) = delete;
  SolidRuns& operator=(const SolidRuns&) = delete;

  // Splits the commands of `data`'s lists that draw with the atlas into their plain
  // and textured runs, the plain ones behind a switch to the plain program and the
  // textured ones behind the toolkit's own state. Runs too short to pay for the switch
  // stay with the toolkit's program.
  void split(ImDrawData& data);

 private:
  static void use_plain(const ImDrawList* list, const ImDrawCmd* cmd);
  bool make(unsigned toolkit_program);

  bool tried_ = false;
  unsigned program_ = 0;
  int projection_ = -1;              // the plain program's
  int toolkit_projection_ = -1;      // the toolkit's
  std::vector<ImDrawCmd> commands_;  // kept from frame to frame, with its room
};

}  // namespace quorvanet::gui
