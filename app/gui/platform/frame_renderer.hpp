#pragma once

// Draws the window's frames into a picture that outlives them and shows it in the
// window. A frame that changes a few tiles of the last one draws only those tiles
// again (FrameDamage, DrawCut), and one that changes nothing draws nothing. The
// picture is kept in the window's back buffer where the driver can show parts of it
// without a swap (SubBufferCopy), so that only what changed goes to the display; else
// in a framebuffer object of its own, copied whole to the back buffer and swapped;
// without framebuffer objects every frame is drawn whole into the window.

#include <imgui.h>

#include <optional>

#include "gui/platform/draw_cut.hpp"
#include "gui/platform/frame_damage.hpp"
#include "gui/platform/sub_buffer_copy.hpp"

struct GLFWwindow;

namespace quorvanet::gui {

class FrameRenderer {
 public:
  explicit FrameRenderer(GLFWwindow* window);
  FrameRenderer(const FrameRenderer&) = delete;
  FrameRenderer& operator=(const FrameRenderer&) = delete;

  // Draws the frame into the kept picture, rewriting its draw lists when only a part
  // is drawn. `whole`: draw all of it, since a texture's pixels changed. False when
  // the frame changes none of the picture.
  bool draw(ImDrawData& data, bool whole);
  // The whole picture in the window's back buffer, bound for reading (a capture).
  void fill_back_buffer();
  // Shows what the last frame drawn changed; `all`: the whole picture (the window
  // lost its pixels). After fill_back_buffer when a capture reads it.
  void present(bool all);
  // Deletes the GL objects; needs the context.
  void destroy();

 private:
  // The own framebuffer at the frame's size; false when there is none.
  bool fit_framebuffer(int width, int height);

  GLFWwindow* window_;
  std::optional<SubBufferCopy> sub_copy_;
  unsigned framebuffer_ = 0;
  unsigned color_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool direct_ = false;  // framebuffer objects failed: every frame goes to the window
  FrameDamage damage_;
  DrawCut cut_;
  Damage last_;                       // what the last frame drawn changed
  PixelRect presented_;               // the size last shown, in the back buffer
  bool back_buffer_swapped_ = false;  // its pixels are the driver's since
};

}  // namespace quorvanet::gui
