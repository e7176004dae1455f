#pragma once

// The client's fonts on the GUI thread: setup_fonts installs them in the toolkit once,
// font_id picks a family at a size, and the frame's pre-frame hook bakes the sizes
// asked for since the last frame. The first bake alone may run on another thread,
// before the toolkit's context exists (see StartFonts).

#include <imgui.h>

#include <string_view>

#include "gui/fonts/font_cache.hpp"
#include "gui/fonts/font_family.hpp"

namespace quorvanet::gui {

// Registers the faces and families in the context's atlas, pre-bakes the sizes of the
// chrome, sign-in and home screens (at the display scale set by then) and makes the
// standard proportional family the default font. Replaces fonts set up for an earlier
// context.
void setup_fonts(ImGuiIO& io);
// The same in two steps. The first touches `atlas` and the fonts' own state only, and
// so may run on any one thread while no toolkit context exists (the toolkit counts
// its allocations in the current context, on whichever thread makes them); the second
// comes once the context is made over `atlas`.
void bake_start_fonts(ImFontAtlas& atlas);
void use_standard_font(ImGuiIO& io);

// A font of the weight's family at `size` (already multiplied by UI_SCALE).
FontId font_id(Weight weight, float size);
// Any family, for the monospace ones.
FontId family_font(Family family, float size);

// Text in `font` of `family` shows `c` (or the UTF-8 `text`): code points the font
// lacks are baked into it by the next bake_queued_fonts().
void want_glyph(Family family, const FontId& font, ImWchar c);
void want_text(Family family, const FontId& font, std::string_view text);

// Bakes the sizes and code points missed since the last call. True when the atlas changed: the
// caller uploads the texture again and asks for another frame.
bool bake_queued_fonts();
// True after a frame drew a size or a code point not baked yet: that frame asks for
// another.
bool fonts_queued();

}  // namespace quorvanet::gui
