#include "gui/fonts/glyph_ranges.hpp"

namespace quorvanet::gui {

const ImWchar* glyph_ranges() {
  // Kept small: every range is baked into every face at every size.
  static const ImWchar ranges[] = {
      0x0020, 0x017F,  // Basic Latin, Latin-1, Latin Extended-A
      0x0400, 0x045F,  // Cyrillic without the historic letters
      0x2000, 0x206F,  // general punctuation (thin space, dashes, ellipsis)
      0x20A0, 0x20CF,  // currency signs
      0x2190, 0x21FF,  // arrows
      0,
  };
  return ranges;
}

}  // namespace quorvanet::gui
