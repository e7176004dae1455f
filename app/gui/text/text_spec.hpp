#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gui/fonts/font_family.hpp"
#include "gui/theme/color.hpp"

namespace quorvanet::gui {

struct TextLayout;

enum class TextAlign : std::uint8_t { Left, Center, Right };

// One run of text with its look; whoever builds it sets every field.
struct TextSpec {
  std::string text;
  Family family;
  float size;  // already multiplied by UI_SCALE
  Color color;
  std::optional<float> wrap_width;   // none: no wrapping
  std::optional<float> line_height;  // none: the font's height
  float letter_spacing;              // after every glyph, the last too
  bool single_line;                  // one row, cut with "…"
  TextAlign align;

  // Laid out in the family at the size (text_layout.hpp); code points the font lacks
  // are baked before the next frame.
  TextLayout layout_job() const;
};

}  // namespace quorvanet::gui
