#pragma once

#include <imgui.h>

#include <span>
#include <vector>

namespace quorvanet::gui {

// The code points every face is baked with: Latin to U+017F, basic Cyrillic, general
// punctuation, currency signs, arrows and U+FFFD. Zero-terminated pairs, static for
// the atlas.
const ImWchar* glyph_ranges();

bool in_fixed_ranges(ImWchar c);

// The fixed ranges followed by one range per code point of `extra` (sorted, none of
// them in the fixed ranges), zero-terminated, for a font that met them in its text.
std::vector<ImWchar> glyph_ranges_with(std::span<const ImWchar> extra);

}  // namespace quorvanet::gui
