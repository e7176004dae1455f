#include "gui/fonts/glyph_ranges.hpp"

#include <iterator>

namespace quorvanet::gui {

namespace {

// Kept small: every range is baked into every face at every size. Anything else is
// baked for a font once its text shows it.
constexpr ImWchar fixed_ranges[] = {
    0x0020, 0x017F,  // Basic Latin, Latin-1, Latin Extended-A
    0x0400, 0x045F,  // Cyrillic without the historic letters
    0x2000, 0x206F,  // general punctuation (thin space, dashes, ellipsis)
    0x20A0, 0x20CF,  // currency signs
    0x2190, 0x21FF,  // arrows
    0xFFFD, 0xFFFD,  // the replacement character: bad UTF-8 and code points past U+FFFF
    0,
};

}  // namespace

const ImWchar* glyph_ranges() { return fixed_ranges; }

bool in_fixed_ranges(ImWchar c) {
  for (const ImWchar* range = fixed_ranges; range[0] != 0; range += 2) {
    if (c >= range[0] && c <= range[1]) {
      return true;
    }
  }
  return false;
}

std::vector<ImWchar> glyph_ranges_with(std::span<const ImWchar> extra) {
  std::vector<ImWchar> ranges(std::begin(fixed_ranges), std::prev(std::end(fixed_ranges)));
  for (const ImWchar c : extra) {
    ranges.push_back(c);
    ranges.push_back(c);
  }
  ranges.push_back(0);
  return ranges;
}

}  // namespace quorvanet::gui
