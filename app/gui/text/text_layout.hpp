#pragma once

// One layout of a TextSpec serves measuring and drawing: rows with their glyphs at
// whole-device-pixel pen positions, wrapped, elided and aligned as its TextSpec asks.

#include <imgui.h>

#include <cstddef>
#include <vector>

#include "gui/fonts/font_cache.hpp"
#include "gui/text/text_spec.hpp"

namespace quorvanet::gui {

struct PlacedGlyph {
  ImWchar c;
  ImVec2 pos;  // left edge at the pen, top of its row; relative to the layout's origin
};

struct TextRow {
  float top;
  float width;  // pen at the row's end, trailing break spaces not counted
  std::size_t first_glyph;
  std::size_t glyph_count;
};

struct TextLayout {
  FontId font;
  ImVec2 size;           // widest row, rows × row height
  float row_height;      // line_height, else the font's height
  float first_baseline;  // from the top: the ascent, or 0.8 × height without glyphs
  std::vector<TextRow> rows;
  std::vector<PlacedGlyph> glyphs;
};

// Lays the text out in `font` (which stands for its TextSpec's family and size).
TextLayout layout_text(const TextSpec& spec, const FontId& font);

}  // namespace quorvanet::gui
