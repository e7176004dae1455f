/*
 * Breaks runs of differently styled text into words, measures each word and gives it an offset
 * from the paragraph's corner. A pen position carries over from one segment to the next, so a
 * change of weight or colour does not start a new line. Painting is a separate step that only adds
 * the origin to the stored offsets, so a caller can read the height before it draws.
 */
#include "gui/screens/bypass/segmented_paragraph.hpp"

#include <cmath>
#include <string_view>

#include "gui/screens/screen_text.hpp"
#include "gui/text/text_draw.hpp"

namespace quorvanet::gui {

namespace {

// Words with the blanks in front of them: "a b" gives "a" and " b".
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t word = text.find_first_not_of(' ', start);
    // Only blanks are left; they stay as an entry of their own, so a gap before the next segment
    // keeps its width.
    if (word == std::string_view::npos) {
      words.push_back(text.substr(start));
      break;
    }
    const std::size_t end = std::min(text.find(' ', word), text.size());
    words.push_back(text.substr(start, end - start));
    start = end;
  }
  return words;
}

}  // namespace

SegmentedParagraph segmented_paragraph(const std::vector<TextSegment>& segments, float size,
                                       float line_factor, float wrap_width) {
  SegmentedParagraph out;
  const float line = std::round(size * line_factor);
  float x = 0;
  float y = 0;
  for (const auto& segment : segments) {
    const Family family = family_of(segment.weight);
    for (std::string_view word : words_of(segment.text)) {
      TextSpec spec = plain_text(word, family, size, segment.color);
      spec.line_height = line;
      TextLayout layout = spec.layout_job();
      // With a wrap width of 100 and x at 80, a word 30 wide would reach 110 and moves down. The
      // test for x > 0 keeps a word wider than the line from leaving an empty line above it.
      if (x > 0 && x + layout.size.x > wrap_width) {
        const std::size_t first = word.find_first_not_of(' ');
        if (first == std::string_view::npos) {
          continue;  // blanks at the end of a line
        }
        spec.text = std::string(word.substr(first));
        // Measured again, because the width without the blanks is smaller.
        layout = spec.layout_job();
        x = 0;
        y += line;
      }
      const float width = layout.size.x;
      out.words.push_back({std::move(layout), {x, y}, segment.color});
      x += width;
    }
  }
  out.height = out.words.empty() ? 0 : y + line;
  return out;
}

void paint_paragraph(ImDrawList& list, const SegmentedParagraph& paragraph, ImVec2 origin) {
  for (const auto& word : paragraph.words) {
    draw_text(list, word.layout, {origin.x + word.offset.x, origin.y + word.offset.y}, word.color);
  }
}

}  // namespace quorvanet::gui
