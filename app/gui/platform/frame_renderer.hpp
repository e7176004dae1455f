#pragma once

// Draws the window's frames and shows them. Where the driver can show parts of the
// back buffer without a swap (SubBufferCopy), as Mesa's drivers can, the back buffer
// keeps the picture from frame to frame: a frame that draws exactly what the last one
// drew is not drawn at all, and one that changes a few tiles (FrameDamage) draws only
// those again (DrawCut) and sends only them to the display. Elsewhere every frame is
// drawn whole and swapped, since a swap leaves the back buffer's pixels undefined.
// A changed part draws what lies under its first change (the frame's unchanged start)
// only when it is not kept from an earlier frame (KeptStart).

#include <imgui.h>

#include <optional>
#include <vector>

#include "gui/platform/draw_cut.hpp"
#include "gui/platform/frame_damage.hpp"
#include "gui/platform/kept_start.hpp"
#include "gui/platform/part_fill.hpp"
#include "gui/platform/solid_runs.hpp"
#include "gui/platform/sub_buffer_copy.hpp"

struct GLFWwindow;

namespace quorvanet::gui {

class FrameRenderer {
 public:
  explicit FrameRenderer(GLFWwindow* window);
  FrameRenderer(const FrameRenderer&) = delete;
  FrameRenderer& operator=(const FrameRenderer&) = delete;

  // Draws the frame into the back buffer, rewriting its draw lists when only a part
  // is drawn. `whole`: draw all of it (a texture's pixels changed, or the window's
  // buffers may have been made anew). False when the frame changes nothing.
  bool draw(ImDrawData& data, bool whole);
  // Shows what the last frame drawn changed; `all`: the whole picture (the window
  // lost its pixels).
  void present(bool all);
  // Builds the programs partial frames are cleared and filled with, before the first
  // frame.
  void prepare();

 private:
  // Draws only the frame's changed rectangles. False when they cannot be cut exactly.
  bool draw_parts(ImDrawData& data);

  GLFWwindow* window_;
  std::optional<SubBufferCopy> sub_copy_;
  FrameDamage damage_;
  DrawCut cut_;
  PartFill part_fill_;  // the changed parts, cleared or put back in one draw
  KeptStart kept_start_;
  SolidRuns solid_runs_;
  std::vector<PixelRect> cleared_;    // the parts that draw the start, kept with its room
  Damage last_;                       // what the last frame drawn changed
  PixelRect size_;                    // of the last frame drawn
  PixelRect presented_;               // the size last shown
  bool back_buffer_swapped_ = false;  // its pixels are the driver's since
};

}  // namespace quorvanet::gui
