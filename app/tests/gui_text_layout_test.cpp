/*
 * Checks how layout_text splits text into rows, places the pen, measures the result and shortens
 * single lines. Most tests use a fixture that bakes one monospaced font at two sizes, so that
 * expected widths can be written as a number of glyphs. The last test uses the client's own fonts,
 * where the widths of the letters differ and the gap between two words has to be measured from
 * their ink.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <string>
#include <vector>

#include "gui/fonts/font_definitions.hpp"
#include "gui/fonts/fonts.hpp"
#include "gui/text/text_layout.hpp"
#include "tests/headless_gui.hpp"

namespace quorvanet::gui {
namespace {

// JetBrains Mono alone: every glyph, "…" too, has one advance, so rows are counted in
// glyph widths.
class TextLayoutTest : public ::testing::Test {
 protected:
  // Sizes must be queued and baked before font() can return them at their exact size. Family 0 is
  // the only one defined; size 10 serves nearly every test and 24 the baseline test.
  TextLayoutTest() {
    FontDefinitions mono = client_font_definitions();
    mono.families = {{"mono", {"jbmono400"}}};
    cache_.emplace(atlas_, mono);
    cache_->queue(0, 10);
    cache_->queue(0, 24);
    cache_->bake_queued();
    font_ = cache_->font(0, 10);
    advance_ = font_.font->GetCharAdvance('a') * font_.scale();
  }

  // Plain text with no wrap width, line height or letter spacing set; tests change the one field
  // they are about.
  TextSpec spec(std::string text) const {
    return {std::move(text), Family::Mono400, 10, Color{}, std::nullopt, std::nullopt, 0,
            false,           TextAlign::Left};
  }

  // The rows' texts, each glyph as one char ('~' for "…").
  static std::vector<std::string> rows(const TextLayout& layout) {
    std::vector<std::string> out;
    for (const auto& row : layout.rows) {
      std::string text;
      for (std::size_t i = 0; i < row.glyph_count; ++i) {
        const ImWchar c = layout.glyphs[row.first_glyph + i].c;
        text += c == 0x2026 ? '~' : static_cast<char>(c);
      }
      out.push_back(text);
    }
    return out;
  }

  float glyphs(float n) const { return n * advance_; }

  ImFontAtlas atlas_;
  // Optional because it is built in the constructor's body, once the definitions have been cut
  // down. It works on atlas_, which is declared earlier and so is destroyed later.
  std::optional<FontCache> cache_;
  FontId font_;
  float advance_ = 0;
};

TEST_F(TextLayoutTest, LetterSpacingFollowsEveryGlyphAndThePenStaysOnWholePixels) {
  ASSERT_EQ(advance_, std::round(advance_)) << "the fixture expects hinted advances";
  TextSpec spaced = spec("abcd");
  spaced.letter_spacing = 1.5;  // each step rounds up to 2 more
  const TextLayout layout = layout_text(spaced, font_);
  // With an advance of 6, for example, the pen goes to 7.5 and is rounded to 8, then 15.5 becomes
  // 16. The spacing after the last glyph counts in the width as well.
  EXPECT_EQ(layout.size.x, 4 * (advance_ + 2));
  EXPECT_EQ(layout.glyphs[3].pos.x, 3 * (advance_ + 2));

  spaced.letter_spacing = -1;
  EXPECT_EQ(layout_text(spaced, font_).size.x, 4 * (advance_ - 1));
}

// In "a-b cc-dd" at 7 glyphs the second dash would still fit, yet the row ends at the earlier
// space. Spaces past the edge stay on their row instead of starting the next one, and a width
// below one glyph still places one glyph per row, so the layout always moves on.
TEST_F(TextLayoutTest, RowsBreakAtSpacesThenPunctuationThenAnywhere) {
  struct Case {
    const char* name;
    std::string text;
    float wrap_glyphs;
    std::vector<std::string> want;
  } cases[] = {
      {"fits", "aaa bbb", 7, {"aaa bbb"}},
      {"after the space", "aaa bbb", 5, {"aaa ", "bbb"}},
      {"the space prefers over a dash", "a-b cc-dd", 7, {"a-b ", "cc-dd"}},
      {"after a dash", "aa-bbbb", 5, {"aa-", "bbbb"}},
      {"after a comma", "aa,bbbb", 5, {"aa,", "bbbb"}},
      {"a long word anywhere", "aaaaaaaa", 3, {"aaa", "aaa", "aa"}},
      {"spaces hang at the edge", "aaa   bb", 3, {"aaa   ", "bb"}},
      {"newline", "ab\ncd", 10, {"ab", "cd"}},
      {"newline at the end", "ab\n", 10, {"ab", ""}},
      {"narrower than a glyph", "ab", 0.5, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextSpec wrapped = spec(c.text);
    wrapped.wrap_width = glyphs(c.wrap_glyphs);
    const TextLayout layout = layout_text(wrapped, font_);
    EXPECT_EQ(rows(layout), c.want);
    // Empty rows count too: "ab" with a newline at its end is two rows high.
    EXPECT_EQ(layout.size.y, static_cast<float>(c.want.size()) * font_.height());
  }
}

TEST_F(TextLayoutTest, NewlinesBreakWithoutAWrapWidth) {
  EXPECT_EQ(rows(layout_text(spec("ab\n\ncd"), font_)), (std::vector<std::string>{"ab", "", "cd"}));
}

TEST_F(TextLayoutTest, InvalidUtf8BecomesReplacementGlyphs) {
  // Each bad byte becomes one replacement glyph. The literal is split because the b would
  // otherwise be read as another hex digit of the escape.
  const TextLayout layout = layout_text(spec("a\xff\xfe"
                                             "b"),
                                        font_);
  ASSERT_EQ(layout.glyphs.size(), 4u);
  EXPECT_EQ(layout.glyphs[1].c, IM_UNICODE_CODEPOINT_INVALID);
  EXPECT_EQ(layout.glyphs[3].c, 'b');
}

// The first row is "aaa " with its space, but its width is 3 glyphs. The text's width is that of
// the widest row, the 5 glyphs of "bbbbb".
TEST_F(TextLayoutTest, TrailingSpacesOfAWrappedRowDoNotCountInItsWidth) {
  TextSpec wrapped = spec("aaa bbbbb");
  wrapped.wrap_width = glyphs(5);
  const TextLayout layout = layout_text(wrapped, font_);
  ASSERT_EQ(layout.rows.size(), 2u);
  EXPECT_EQ(layout.rows[0].width, glyphs(3));
  EXPECT_EQ(layout.size.x, glyphs(5));
}

// The ellipsis takes up room itself: at 5 glyphs, "abcdefgh" keeps four letters. It also marks a
// dropped second line, even when the first one fits.
TEST_F(TextLayoutTest, SingleLineElidesToFitWithAnEllipsis) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<float> wrap_glyphs;
    std::string want;
  } cases[] = {
      {"fits whole", "abcde", 5, "abcde"},
      {"cut", "abcdefgh", 5, "abcd~"},
      {"a following line cuts", "ab\ncd", 10, "ab~"},
      {"no width shows all", "abcdefgh", std::nullopt, "abcdefgh"},
      {"no room at all", "abc", 0.5, "~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextSpec single = spec(c.text);
    single.single_line = true;
    if (c.wrap_glyphs) {
      single.wrap_width = glyphs(*c.wrap_glyphs);
    }
    const TextLayout layout = layout_text(single, font_);
    EXPECT_EQ(rows(layout), std::vector<std::string>{c.want});
    // Below one glyph the ellipsis is still shown and sticks out, so the width limit cannot be
    // checked there.
    if (c.wrap_glyphs && *c.wrap_glyphs >= 1) {
      EXPECT_LE(layout.size.x, glyphs(*c.wrap_glyphs));
    }
  }
}

// With no glyphs to go by, the baseline is taken as a share of the row's height, so that an empty
// text still lines up.
TEST_F(TextLayoutTest, EmptyTextIsOneEmptyRowWithABaselineAtEightTenths) {
  const TextLayout layout = layout_text(spec(""), font_);
  ASSERT_EQ(layout.rows.size(), 1u);
  EXPECT_TRUE(layout.glyphs.empty());
  EXPECT_EQ(layout.size.x, 0);
  EXPECT_EQ(layout.size.y, font_.height());
  EXPECT_FLOAT_EQ(layout.first_baseline, 0.8f * font_.height());
}

// The row "aaaa " counts as 4 glyphs without its space, leaving 2 of the 6 free: 1 in front when
// centred, 2 when right-aligned. "bb" leaves 4, so it starts at 2 or 4.
TEST_F(TextLayoutTest, RowsAlignWithinTheWrapWidth) {
  struct Case {
    const char* name;
    TextAlign align;
    float first_row;
    float second_row;
  } cases[] = {
      {"left", TextAlign::Left, 0, 0},
      {"centre", TextAlign::Center, 1, 2},
      {"right", TextAlign::Right, 2, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextSpec aligned = spec("aaaa bb");
    aligned.wrap_width = glyphs(6);
    aligned.align = c.align;
    const TextLayout layout = layout_text(aligned, font_);
    ASSERT_EQ(rows(layout), (std::vector<std::string>{"aaaa ", "bb"}));
    EXPECT_EQ(layout.glyphs[0].pos.x, glyphs(c.first_row));
    // Glyph 5 starts the second row, as the first holds four letters and the space.
    EXPECT_EQ(layout.glyphs[5].pos.x, glyphs(c.second_row));
    // Alignment moves the glyphs but does not widen the text to the wrap width.
    EXPECT_EQ(layout.size.x, glyphs(4));
  }
}

TEST_F(TextLayoutTest, ExplicitLineHeightAddsRoomBelowTheGlyphs) {
  TextSpec tall = spec("ab\ncd");
  tall.line_height = 40;
  const TextLayout layout = layout_text(tall, font_);
  EXPECT_EQ(layout.size.y, 80);
  // Glyph 2 is the "c", since the newline has no glyph; its row starts one line height down.
  EXPECT_EQ(layout.glyphs[2].pos.y, 40);
  EXPECT_EQ(layout.first_baseline, font_.ascent());
  // Guards the test itself: were the font taller than 40, there would be no added room to check.
  EXPECT_GT(40, font_.height());
}

TEST_F(TextLayoutTest, FirstBaselineIsTheAscentAtEverySize) {
  const FontId large = cache_->font(0, 24);
  ASSERT_GT(large.ascent(), font_.ascent());
  EXPECT_EQ(layout_text(spec("x"), font_).first_baseline, font_.ascent());
  EXPECT_EQ(layout_text(spec("x"), large).first_baseline, large.ascent());
}

// The payment badge's "BEST VALUE" at the wide layout's UI scale: rounding the pen
// after every glyph must not close the space between the words.
TEST(TextLayoutSpaces, ASpaceKeepsAWholePixelOfGapBetweenTheWords) {
  test::HeadlessGui gui;
  for (const float size : {9 * 0.875F, 9.0F, 10 * 0.875F, 11 * 0.875F}) {
    SCOPED_TRACE(size);
    const TextSpec badge{"BEST VALUE", Family::Jk800, size,  Color{},        std::nullopt,
                         std::nullopt, 0.06F * size,  false, TextAlign::Left};
    // The result is ignored on purpose: the exact size exists only after the bake, so the font is
    // fetched again below.
    family_font(Family::Jk800, size);  // queues the size
    if (bake_queued_fonts()) {
      test::HeadlessGui::build_texture();
    }
    const FontId font = family_font(Family::Jk800, size);
    const TextLayout layout = layout_text(badge, font);
    ASSERT_EQ(layout.glyphs.size(), 10U);
    const PlacedGlyph& t = layout.glyphs[3];
    const PlacedGlyph& v = layout.glyphs[5];
    const ImFontGlyph* t_ink = font.font->FindGlyph('T');
    const ImFontGlyph* v_ink = font.font->FindGlyph('V');
    // The pen is floored as it is when drawn. X1 is the right edge of the T's ink and X0 the left
    // edge of the V's, so the difference is the gap seen on screen.
    const float t_right = std::floor(t.pos.x) + t_ink->X1 * font.scale();
    const float v_left = std::floor(v.pos.x) + v_ink->X0 * font.scale();
    EXPECT_GE(v_left - t_right, 1.0F)
        << "T ends at " << t_right << ", V starts at " << v_left << "; pens " << t.pos.x << ", "
        << layout.glyphs[4].pos.x << ", " << v.pos.x;
  }
}

}  // namespace
}  // namespace quorvanet::gui
