// Tone colour pairs and the palette handed to ImGui's style.

#include <gtest/gtest.h>
#include <imgui.h>

#include "entry/client.hpp"
#include "gui/theme/apply_theme.hpp"
#include "gui/theme/palette.hpp"
#include "gui/theme/tone.hpp"

namespace quorvanet::gui {
namespace {

// Being in the unnamed namespace, this operator is not found from inside GoogleTest's templates,
// so the tests write EXPECT_TRUE(a == b) in place of EXPECT_EQ.
bool operator==(const ToneColors& a, const ToneColors& b) {
  return a.fill == b.fill && a.foreground == b.foreground;
}

// Accent, Success and Danger tiles share their pill's colours. AccentStrong, Outline and Warning
// have pills of their own, but their tiles fall back to the neutral pair. For Neutral both are the
// same pair anyway.
TEST(Tone, TilesHaveOnlyThreeLooksOfTheirOwn) {
  const Palette& p = light_palette();
  const ToneColors neutral{p.fill_muted, p.text_tertiary};
  struct Case {
    Tone tone;
    ToneColors pill;
    bool tile_is_pill;
  } cases[] = {
      {Tone::Accent, {p.accent_tint, p.accent}, true},
      {Tone::AccentStrong, {p.accent_tint_strong, p.accent_dark}, false},
      {Tone::Outline, {p.surface, p.text}, false},
      {Tone::Success, {p.success_tint, p.success_text}, true},
      {Tone::Warning, {p.warning_tint, p.warning_text}, false},
      {Tone::Danger, {p.danger_tint, p.danger_text}, true},
      {Tone::Neutral, neutral, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.tone));
    EXPECT_TRUE(pill_colors(c.tone, p) == c.pill);
    EXPECT_TRUE(tile_colors(c.tone, p) == (c.tile_is_pill ? c.pill : neutral));
  }
}

// Fits only entries with full alpha, where premultiplied and straight components are equal.
ImVec4 opaque(Color c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1}; }

// One step of an 8-bit channel is about 0.0039, so this tolerance lets float rounding pass but not
// a colour that is one step off.
void expect_colour(const ImVec4& got, const ImVec4& want) {
  EXPECT_NEAR(got.x, want.x, 1e-3);
  EXPECT_NEAR(got.y, want.y, 1e-3);
  EXPECT_NEAR(got.z, want.z, 1e-3);
  EXPECT_NEAR(got.w, want.w, 1e-3);
}

TEST(ApplyTheme, DarkPaletteOverImGuisDarkBase) {
  entry::DARK_THEME.store(true);
  ImGuiStyle style;
  apply_theme(style);
  // The theme is read inside apply_theme, so the shared flag can go back before the checks, and
  // later tests find it light.
  entry::DARK_THEME.store(false);

  const Palette& p = dark_palette();
  expect_colour(style.Colors[ImGuiCol_Text], opaque(p.text));
  expect_colour(style.Colors[ImGuiCol_WindowBg], opaque(p.surface));
  expect_colour(style.Colors[ImGuiCol_FrameBg], opaque(p.canvas));
  expect_colour(style.Colors[ImGuiCol_TextSelectedBg], opaque(p.accent_tint_strong));
  // divider is a translucent white (0F0F0F0F premultiplied): straight white at 6 %.
  expect_colour(style.Colors[ImGuiCol_Separator], ImVec4(1, 1, 1, 15 / 255.0f));
  // The hovered grab is the text colour at 60 % alpha; at rest the grab is fully transparent, so
  // its colour does not matter.
  expect_colour(style.Colors[ImGuiCol_ScrollbarGrabHovered],
                ImVec4(opaque(p.text).x, opaque(p.text).y, opaque(p.text).z, 0.6f));
  EXPECT_EQ(style.Colors[ImGuiCol_ScrollbarGrab].w, 0);
  EXPECT_EQ(style.ItemSpacing.x, 0);
  EXPECT_EQ(style.ItemSpacing.y, 0);
  EXPECT_EQ(style.ScrollbarSize, 6);

  // What the palette does not name stays ImGui's dark base.
  ImGuiStyle base;
  ImGui::StyleColorsDark(&base);
  expect_colour(style.Colors[ImGuiCol_Button], base.Colors[ImGuiCol_Button]);
}

// Sets no flag and so relies on the earlier tests having left the light theme on. The button
// colour again shows which ImGui base lies beneath the palette.
TEST(ApplyTheme, LightPaletteOverImGuisLightBase) {
  ImGuiStyle style;
  apply_theme(style);
  ImGuiStyle base;
  ImGui::StyleColorsLight(&base);
  expect_colour(style.Colors[ImGuiCol_Button], base.Colors[ImGuiCol_Button]);
  expect_colour(style.Colors[ImGuiCol_Text], opaque(light_palette().text));
}

}  // namespace
}  // namespace quorvanet::gui
