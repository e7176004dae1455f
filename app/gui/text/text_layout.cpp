#include "gui/text/text_layout.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "gui/fonts/fonts.hpp"
#include "gui/shell/ui_scale.hpp"

namespace quorvanet::gui {

namespace {

constexpr ImWchar ellipsis = 0x2026;
constexpr float min_space_step = 2;

std::vector<ImWchar> decode_utf8(std::string_view text) {
  std::vector<ImWchar> out;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    unsigned int c = 0;
    // Invalid bytes come back as U+FFFD; never less than one byte read.
    p += std::max(1, ImTextCharFromUtf8(&c, p, end));
    out.push_back(c > 0xFFFF ? IM_UNICODE_CODEPOINT_INVALID : static_cast<ImWchar>(c));
  }
  return out;
}

std::vector<std::span<const ImWchar>> split_lines(std::span<const ImWchar> text) {
  std::vector<std::span<const ImWchar>> lines;
  auto start = text.begin();
  for (auto c = text.begin(); c != text.end(); ++c) {
    if (*c == '\n') {
      lines.emplace_back(start, c);
      start = c + 1;
    }
  }
  lines.emplace_back(start, text.end());
  return lines;
}

// Second choice for a wrap, after a space.
bool breaks_after(ImWchar c) {
  switch (c) {
    case '-':
    case ',':
    case '.':
    case ';':
    case ':':
    case '!':
    case '?':
    case '/':
    case ')':
    case ']':
    case '}':
    case 0x2013:  // en dash
    case 0x2014:  // em dash
    case 0x2026:
      return true;
    default:
      return false;
  }
}

class RowBuilder {
 public:
  RowBuilder(TextLayout& layout, float letter_spacing)
      : layout_(layout), letter_spacing_(letter_spacing) {}

  // The pen after `c`, rounded to a whole device pixel; letter spacing follows every
  // glyph. Letters such as T reach a pixel past their advance, so a space rounded down
  // to a single pixel would close the gap between two words: a space takes at least
  // two points.
  float after(float pen, ImWchar c) const {
    const FontId& font = layout_.font;
    const float next =
        round_to_pixel(pen + font.font->GetCharAdvance(c) * font.scale() + letter_spacing_);
    return c == ' ' ? std::max(next, pen + min_space_step) : next;
  }

  // One row of `glyphs`; only the first `counted` make up its width.
  void add(std::span<const ImWchar> glyphs, std::size_t counted) {
    TextRow row{static_cast<float>(layout_.rows.size()) * layout_.row_height, 0,
                layout_.glyphs.size(), glyphs.size()};
    float pen = 0;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      layout_.glyphs.push_back({glyphs[i], {pen, row.top}});
      pen = after(pen, glyphs[i]);
      if (i + 1 == counted) {
        row.width = pen;
      }
    }
    layout_.rows.push_back(row);
  }

  void add(std::span<const ImWchar> glyphs) { add(glyphs, glyphs.size()); }

  // Greedy rows no wider than `max_width`: broken after the last space, else after the
  // last '-' or punctuation, else before the glyph that overflows. Spaces at a break
  // hang past the edge and do not count.
  void wrap(std::span<const ImWchar> line, float max_width) {
    std::size_t start = 0;
    for (;;) {
      float pen = 0;
      std::size_t after_space = start;
      std::size_t after_punctuation = start;
      std::size_t end = start;
      for (; end < line.size(); ++end) {
        const float next = after(pen, line[end]);
        if (next > max_width && end > start && line[end] != ' ') {
          break;
        }
        pen = next;
        if (line[end] == ' ') {
          after_space = end + 1;
        } else if (breaks_after(line[end])) {
          after_punctuation = end + 1;
        }
      }
      if (end == line.size()) {
        add(line.subspan(start));
        return;
      }
      const std::size_t cut = after_space > start         ? after_space
                              : after_punctuation > start ? after_punctuation
                                                          : end;
      std::size_t counted = cut;
      while (counted > start && line[counted - 1] == ' ') {
        --counted;
      }
      add(line.subspan(start, cut - start), counted - start);
      start = cut;
    }
  }

  // One row: the line when it fits and nothing follows, else as many glyphs as fit
  // with "…" after them.
  void elide(std::span<const ImWchar> line, std::optional<float> max_width, bool cut_below) {
    std::vector<ImWchar> kept;
    float pen = 0;
    for (ImWchar c : line) {
      pen = after(pen, c);
      kept.push_back(c);
    }
    if (!cut_below && (!max_width || pen <= *max_width)) {
      add(kept);
      return;
    }
    kept.clear();
    pen = 0;
    for (ImWchar c : line) {
      const float next = after(pen, c);
      if (max_width && after(next, ellipsis) > *max_width) {
        break;
      }
      pen = next;
      kept.push_back(c);
    }
    kept.push_back(ellipsis);
    add(kept);
  }

 private:
  TextLayout& layout_;
  float letter_spacing_;
};

float row_offset(TextAlign align, float box, float width) {
  switch (align) {
    case TextAlign::Center:
      return (box - width) / 2;
    case TextAlign::Right:
      return box - width;
    case TextAlign::Left:
      break;
  }
  return 0;
}

}  // namespace

TextLayout layout_text(const TextSpec& spec, const FontId& font) {
  TextLayout layout{font, {0, 0}, spec.line_height.value_or(font.height()), 0, {}, {}};
  RowBuilder rows(layout, spec.letter_spacing);
  const std::vector<ImWchar> text = decode_utf8(spec.text);
  const auto lines = split_lines(text);
  if (spec.single_line) {
    rows.elide(lines.front(), spec.wrap_width, lines.size() > 1);
  } else {
    for (auto line : lines) {
      if (spec.wrap_width) {
        rows.wrap(line, *spec.wrap_width);
      } else {
        rows.add(line);
      }
    }
  }

  for (const auto& row : layout.rows) {
    layout.size.x = std::max(layout.size.x, row.width);
  }
  layout.size.y = static_cast<float>(layout.rows.size()) * layout.row_height;
  const float box = spec.wrap_width.value_or(layout.size.x);
  for (const auto& row : layout.rows) {
    const float offset = row_offset(spec.align, box, row.width);
    for (std::size_t i = 0; i < row.glyph_count; ++i) {
      layout.glyphs[row.first_glyph + i].pos.x += offset;
    }
  }
  layout.first_baseline = layout.glyphs.empty() ? 0.8f * layout.size.y : font.ascent();
  return layout;
}

TextLayout TextSpec::layout_job() const {
  const FontId font = family_font(family, size);
  TextLayout layout = layout_text(*this, font);
  for (const auto& glyph : layout.glyphs) {
    want_glyph(family, font, glyph.c);
  }
  return layout;
}

}  // namespace quorvanet::gui
