#pragma once

// The first screen's fonts, baked on a thread of their own while the window and its
// GL context are made: the bake needs no GL, and loading the GL driver takes about as
// long as the bake. Nothing else touches the atlas or the fonts until take() has
// waited for the bake.

#include <imgui.h>

#include <future>

namespace quorvanet::gui {

class StartFonts {
 public:
  StartFonts() = default;
  StartFonts(const StartFonts&) = delete;
  StartFonts& operator=(const StartFonts&) = delete;

  // Sets the display scale and starts bake_start_fonts at it. Once, and only while no
  // toolkit context exists: the bake's allocations would be counted in it.
  void start(float display_scale);
  // Waits for the bake (made here when no thread could be started; what it threw is
  // thrown here) and gives the atlas for the toolkit's context to be made over. The
  // atlas lives as long as this object.
  ImFontAtlas& take();

 private:
  ImFontAtlas atlas_;
  // Declared after the atlas, so that a bake still running (a window that failed to
  // open) ends before the atlas goes.
  std::future<void> baked_;
};

}  // namespace quorvanet::gui
