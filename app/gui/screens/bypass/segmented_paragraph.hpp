#pragma once

// One wrapping paragraph of runs in different weights and colours, laid out word by
// word so that a run may end or start in the middle of a line.

#include <imgui.h>

#include <string>
#include <vector>

#include "gui/fonts/font_family.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/theme/color.hpp"

namespace quorvanet::gui {

struct TextSegment {
  std::string text;
  Weight weight;
  Color color;
};

struct PlacedWord {
  TextLayout layout;
  ImVec2 offset;  // from the paragraph's top-left corner
  Color color;
};

struct SegmentedParagraph {
  std::vector<PlacedWord> words;
  float height = 0;
};

// Left-aligned at `size`, lines round(size × line_factor) apart, wrapped at
// `wrap_width`: a word that does not fit starts the next line (a longer one stands
// alone), and the blanks before it are dropped.
SegmentedParagraph segmented_paragraph(const std::vector<TextSegment>& segments, float size,
                                       float line_factor, float wrap_width);

void paint_paragraph(ImDrawList& list, const SegmentedParagraph& paragraph, ImVec2 origin);

}  // namespace quorvanet::gui
