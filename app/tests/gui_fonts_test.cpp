#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <set>
#include <string>
#include <vector>

#include "gui/fonts/font_definitions.hpp"
#include "gui/fonts/font_family.hpp"
#include "gui/fonts/fonts.hpp"
#include "gui/text/text_layout.hpp"
#include "i18n/builtin.hpp"
#include "tests/headless_gui.hpp"

namespace quorvanet::gui {
namespace {

using test::HeadlessGui;

std::string debug_name(const FontId& id) { return id.font->GetDebugName(); }

TEST(Fonts, BoldSixteenIsJakartaBoldBakedAtTwentyPixels) {
  HeadlessGui gui;
  font_id(Weight::Bold, 16);  // not a size of the first screen
  ASSERT_TRUE(bake_queued_fonts());
  const FontId first = font_id(Weight::Bold, 16);
  const FontId again = font_id(Weight::Bold, 16);
  EXPECT_EQ(first.font, again.font);
  EXPECT_TRUE(first.exact());
  EXPECT_EQ(first.size, 20);  // 16 em × 1.26, Jakarta's ascender − descender
  EXPECT_EQ(first.font->FontSize, 20);
  EXPECT_EQ(debug_name(first).rfind("jakarta700", 0), 0u) << debug_name(first);
  // The toolkit's own widgets draw in Jakarta SemiBold.
  EXPECT_EQ(std::string(ImGui::GetIO().FontDefault->GetDebugName()).rfind("jakarta600", 0), 0u);
}

TEST(Fonts, MissIsServedByTheNearestSizeUntilTheHookBakesIt) {
  HeadlessGui gui;
  const FontId fifteen = font_id(Weight::Bold, 15);
  const FontId missed = font_id(Weight::Bold, 17.5);
  EXPECT_FALSE(missed.exact());
  EXPECT_EQ(missed.size, 22);            // what it will be baked at
  EXPECT_EQ(missed.font, fifteen.font);  // 19 px is the nearest baked size
  EXPECT_FLOAT_EQ(missed.scale(), 22.0f / 19.0f);

  EXPECT_TRUE(fonts_queued());
  ASSERT_TRUE(bake_queued_fonts());
  EXPECT_FALSE(fonts_queued());
  HeadlessGui::build_texture();
  const FontId baked = font_id(Weight::Bold, 17.5);
  EXPECT_TRUE(baked.exact());
  EXPECT_NE(baked.font, fifteen.font);
  // Earlier handles survive the rebuild with their glyphs.
  EXPECT_EQ(font_id(Weight::Bold, 15).font, fifteen.font);
  EXPECT_NE(fifteen.font->FindGlyphNoFallback('Q'), nullptr);
  EXPECT_FALSE(bake_queued_fonts());
}

// Every code point the built-in tables can put on screen.
std::set<ImWchar> code_points_of_tables() {
  std::set<ImWchar> code_points;
  for (const auto& table : i18n::embedded_tables()) {
    const std::string_view text = resources::as_text(table.bytes);
    for (const char* p = text.data(); p < text.data() + text.size();) {
      unsigned int c = 0;
      p += ImTextCharFromUtf8(&c, p, text.data() + text.size());
      if (c >= 0x20) {
        code_points.insert(static_cast<ImWchar>(c));
      }
    }
  }
  return code_points;
}

TEST(Fonts, EveryFamilyDrawsEveryCodePointOfTheTables) {
  HeadlessGui gui;
  std::set<ImWchar> needed = code_points_of_tables();
  ASSERT_EQ(i18n::embedded_tables().size(), 3u);
  ASSERT_TRUE(needed.contains(0x0416));
  needed.insert(0x2026);  // elision
  for (std::size_t f = 0; f < font_families().size(); ++f) {
    const FontId font = family_font(static_cast<Family>(f), 14);
    for (ImWchar c : needed) {
      EXPECT_NE(font.font->FindGlyphNoFallback(c), nullptr)
          << font_families()[f] << " lacks U+" << std::hex << static_cast<int>(c);
    }
  }
  EXPECT_NE(family_font(Family::Mono700, 13).font->FindGlyphNoFallback(0x2009), nullptr);
}

TEST(Fonts, TheReplacementCharacterIsEveryFontsFallbackAndEndsNoLookupTable) {
  HeadlessGui gui;
  const int before = ImGui::GetIO().Fonts->Fonts.Size;
  // A later bake rebuilds every font: the earlier ones keep theirs.
  font_id(Weight::Bold, 41);
  ASSERT_TRUE(bake_queued_fonts());
  for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
    SCOPED_TRACE(font->GetDebugName());
    const ImFontGlyph* replacement = font->FindGlyph(0xFFFD);
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(replacement, font->FallbackGlyph);
    EXPECT_NE(replacement, font->FindGlyphNoFallback('?'));
    EXPECT_TRUE(replacement->Visible);
    EXPECT_EQ(font->FindGlyph(0x0378), replacement);  // in no face
    EXPECT_EQ(font->GetCharAdvance(0xFFFD), replacement->AdvanceX);
    // The tables end with the fixed ranges' arrows.
    EXPECT_LE(font->IndexLookup.Size, 0x2200);
    EXPECT_LE(font->IndexAdvanceX.Size, 0x2200);
  }
  EXPECT_GT(ImGui::GetIO().Fonts->Fonts.Size, before);
}

// Laid out in jk400 at 14 as a screen does, so its code points are asked for.
std::vector<ImWchar> shown(std::string text) {
  const TextLayout layout =
      TextSpec{std::move(text), Family::Jk400,  14, Color{}, std::nullopt, std::nullopt, 0,
               false,           TextAlign::Left}
          .layout_job();
  std::vector<ImWchar> glyphs;
  for (const auto& glyph : layout.glyphs) {
    glyphs.push_back(glyph.c);
  }
  return glyphs;
}

TEST(Fonts, TextOutsideTheFixedRangesIsBakedOnceIntoTheFontThatShowedIt) {
  HeadlessGui gui;
  const std::string text = "Pixel ґ Ελληνικά 日本 😀 №5 ✓";
  font_id(Weight::Regular, 14);
  ASSERT_TRUE(bake_queued_fonts());
  const FontId font = font_id(Weight::Regular, 14);
  ASSERT_TRUE(font.exact());
  EXPECT_EQ(font.font->FindGlyphNoFallback(0x65E5), nullptr);  // 日, not pre-baked
  const std::vector<ImWchar> glyphs = shown(text);
  // The toolkit's characters stop at U+FFFF: the emoji is U+FFFD, baked with every size
  // as its fallback.
  EXPECT_EQ(glyphs[20], 0xFFFD);
  EXPECT_EQ(font.font->FindGlyph(0xFFFD), font.font->FallbackGlyph);
  EXPECT_TRUE(fonts_queued());
  ASSERT_TRUE(bake_queued_fonts());
  HeadlessGui::build_texture();
  for (const ImWchar c : glyphs) {
    // U+FFFD is the font's fallback (see the test above).
    EXPECT_TRUE(c == 0xFFFD || font.font->FindGlyphNoFallback(c) != nullptr)
        << "U+" << std::hex << int{c};
  }
  // Only where it was met: the same family at another size does not carry it.
  EXPECT_EQ(font_id(Weight::Regular, 13).font->FindGlyphNoFallback(0x65E5), nullptr);

  // A second frame of the same text, and a code point no face has, leave the atlas be.
  shown(text + "\u0378");
  ASSERT_TRUE(bake_queued_fonts());
  const int height = ImGui::GetIO().Fonts->TexHeight;
  shown(text + "\u0378");
  EXPECT_FALSE(fonts_queued());
  EXPECT_FALSE(bake_queued_fonts());
  EXPECT_EQ(ImGui::GetIO().Fonts->TexHeight, height);
}

TEST(Fonts, AMissingCodePointComesFromTheFirstFaceOfTheChainThatHasIt) {
  HeadlessGui gui;
  struct Case {
    const char* name;
    ImWchar c;
    const char* face;  // the first face of jk400's chain that has it
  };
  const Case cases[] = {
      {"Greek in Manrope", 0x039B, "manrope400"},
      {"ґ in Manrope", 0x0491, "manrope400"},
      {"a check mark in JetBrains Mono", 0x2713, "jbmono400"},
      {"a smiling face in DejaVu Sans", 0x263A, "dejavu-sans"},
      {"a star only the emoji face has", 0x2B50, "symbola"},
      {"CJK in Droid Sans Fallback", 0x65E5, "droid-fallback"},
  };
  // Each face alone, at the pixel size the family bakes it at, is the reference.
  const FontDefinitions all = client_font_definitions();
  font_id(Weight::Regular, 16);
  bake_queued_fonts();
  const FontId jk400 = font_id(Weight::Regular, 16);
  ASSERT_TRUE(jk400.exact());
  for (const auto& c : cases) {
    want_glyph(Family::Jk400, jk400, c.c);
  }
  ASSERT_TRUE(bake_queued_fonts());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FontDefinitions one = all;
    one.families = {{"one", {c.face}}};
    ImFontAtlas atlas;
    FontCache reference(atlas, one);
    // The family bakes each face at the em size, in that face's own pixels per em.
    const float em = 16;
    reference.queue(0, em);
    reference.bake_queued();
    const FontId face = reference.font(0, em);
    reference.want_glyph(0, face, c.c);
    reference.bake_queued();
    const ImFontGlyph* want = face.font->FindGlyphNoFallback(c.c);
    const ImFontGlyph* got = jk400.font->FindGlyphNoFallback(c.c);
    ASSERT_NE(want, nullptr) << "the reference face lacks it";
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->AdvanceX, want->AdvanceX);
    EXPECT_EQ(got->X1 - got->X0, want->X1 - want->X0);
    EXPECT_EQ(got->Y1 - got->Y0, want->Y1 - want->Y0);
  }
}

TEST(Fonts, CyrillicInJakartaFamiliesComesFromManropeAtItsOwnEmSize) {
  HeadlessGui gui;
  // A family of Manrope alone, in an atlas of its own, is the reference.
  FontDefinitions manrope = client_font_definitions();
  manrope.families = {{"manrope", {"manrope400"}}};
  ImFontAtlas atlas;
  FontCache reference(atlas, manrope);
  reference.queue(0, 16);
  reference.queue(0, 16 * 1.26f / 1.366f);  // Manrope at Jakarta's pixel size
  reference.bake_queued();

  font_id(Weight::Regular, 16);
  bake_queued_fonts();
  const FontId jk400 = font_id(Weight::Regular, 16);
  ASSERT_TRUE(jk400.exact());
  const ImWchar zhe = 0x0416;
  const float advance = jk400.font->GetCharAdvance(zhe) * jk400.scale();
  const FontId own_em = reference.font(0, 16);
  const FontId jakarta_px = reference.font(0, 16 * 1.26f / 1.366f);
  ASSERT_EQ(own_em.size, 22);
  ASSERT_EQ(jakarta_px.size, 20);
  EXPECT_FLOAT_EQ(advance, own_em.font->GetCharAdvance(zhe));
  EXPECT_NE(advance, jakarta_px.font->GetCharAdvance(zhe));
}

TEST(Fonts, APixelSizeOfTheFirstScreensIsBakedFromTheirEmWhicheverEmAsksFirst) {
  HeadlessGui gui;
  FontDefinitions manrope = client_font_definitions();
  manrope.families = {{"manrope", {"manrope400"}}};
  ImFontAtlas atlas;
  FontCache reference(atlas, manrope);
  reference.queue(0, 13);
  reference.queue(0, 12.75);
  reference.bake_queued();
  ASSERT_EQ(reference.font(0, 13).size, 18);
  ASSERT_EQ(reference.font(0, 12.75).size, 17);

  // 12.75 em is Jakarta's 16 px, as 13 em (a size of the sign-in screen) is.
  const FontId asked = font_id(Weight::Regular, 12.75);
  ASSERT_EQ(asked.size, 16);
  ASSERT_TRUE(bake_queued_fonts());
  const FontId baked = font_id(Weight::Regular, 12.75);
  ASSERT_TRUE(baked.exact());
  EXPECT_EQ(font_id(Weight::Regular, 13).font, baked.font);
  const ImWchar zhe = 0x0416;  // from Manrope, at 13 em's pixels
  EXPECT_FLOAT_EQ(baked.font->GetCharAdvance(zhe), reference.font(0, 13).font->GetCharAdvance(zhe));
  EXPECT_NE(baked.font->GetCharAdvance(zhe), reference.font(0, 12.75).font->GetCharAdvance(zhe));
}

}  // namespace
}  // namespace quorvanet::gui
