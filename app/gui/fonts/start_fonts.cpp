#include "gui/fonts/start_fonts.hpp"

#include <cassert>

#include "gui/fonts/fonts.hpp"
#include "gui/shell/ui_scale.hpp"

namespace quorvanet::gui {

void StartFonts::start(float display_scale) {
  assert(!baked_.valid() && "started once");
  // Set here: the bake reads it, and the GUI thread does not write it again before
  // take().
  set_display_scale(display_scale);
  // The default policy runs the bake in get() when no thread can be started.
  baked_ = std::async([this] { bake_start_fonts(atlas_); });
}

ImFontAtlas& StartFonts::take() {
  assert(baked_.valid() && "start comes first");
  baked_.get();
  return atlas_;
}

}  // namespace quorvanet::gui
