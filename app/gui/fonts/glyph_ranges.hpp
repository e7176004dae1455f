#pragma once

#include <imgui.h>

namespace quorvanet::gui {

// The code points every face is baked with: Latin to U+017F, basic Cyrillic, general
// punctuation, currency signs and arrows. Zero-terminated pairs, static for the atlas.
const ImWchar* glyph_ranges();

}  // namespace quorvanet::gui
