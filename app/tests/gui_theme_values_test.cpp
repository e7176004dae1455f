// The palettes, the colour conversion, the UI scale guard and the system language.

#include <gtest/gtest.h>

#include <thread>

#include "entry/client.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/theme/color.hpp"
#include "gui/theme/palette.hpp"
#include "i18n/detect_language.hpp"

namespace quorvanet::gui {
namespace {

// The flag is shared by the whole process and is read at each call of current_palette. It is set
// back to false at the end because other tests count on the light theme.
TEST(Palette, ThemeFlagPicksTheDarkOne) {
  entry::DARK_THEME.store(false);
  EXPECT_FALSE(current_palette().is_dark);
  EXPECT_EQ(current_palette().accent, Color::hex(0x5B3FE4FF));
  entry::DARK_THEME.store(true);
  EXPECT_TRUE(current_palette().is_dark);
  EXPECT_EQ(current_palette().accent, Color::hex(0x7B5BFFFF));
  entry::DARK_THEME.store(false);
}

TEST(Palette, TranslucentEntriesKeepTheirAlpha) {
  // The first, a translucent and the last entry, in both palettes.
  EXPECT_EQ(dark_palette().divider, Color::hex(0x0F0F0F0F));
  EXPECT_EQ(light_palette().outline_faint, Color::hex(0x0201051A));
  EXPECT_EQ(dark_palette().scrim, Color::hex(0x0000008C));
  EXPECT_EQ(light_palette().brand_end, dark_palette().brand_end);
}

// Each channel is multiplied by alpha / 255: 255 at alpha 128 gives 128, or 0x80. Full alpha
// changes nothing, and at alpha 0 the colour is lost altogether.
TEST(Color, StraightComponentsArePremultipliedPerChannel) {
  EXPECT_EQ(Color::from_straight(255, 0, 0, 128), Color::hex(0x80000080));
  EXPECT_EQ(Color::from_straight(12, 34, 56, 255), Color::hex(0x0C2238FF));
  EXPECT_EQ(Color::from_straight(200, 100, 50, 0), transparent);
}

// A guard restores the value it found, not 1: leaving the inner one brings back 0.875.
TEST(UiScale, GuardRestoresAndStaysOnItsThread) {
  ASSERT_EQ(UI_SCALE, 1.0F);
  {
    ScopedUiScale wide(0.875F);
    EXPECT_EQ(UI_SCALE, 0.875F);
    {
      ScopedUiScale compact(1.0F);
      EXPECT_EQ(UI_SCALE, 1.0F);
    }
    EXPECT_EQ(UI_SCALE, 0.875F);
    float other = 0;
    // The scale is held per thread, so a new thread starts at 1 while this one is at 0.875.
    // Joining first makes the read of other below well ordered.
    std::thread([&other] { other = UI_SCALE; }).join();
    EXPECT_EQ(other, 1.0F);
  }
  EXPECT_EQ(UI_SCALE, 1.0F);
}

// The first locale that is not empty decides, even when a later one is Russian: "en:ru" gives
// English. A locale counts as Russian by its leading "ru" in either case. The variables come from
// the map, so the machine's own language has no effect.
TEST(DetectLanguage, FirstPreferredLocale) {
  struct Case {
    const char* name;
    qn::MapEnvironment::Vars vars;
    entry::Lang want;
  };
  const Case cases[] = {
      {"nothing set", {}, entry::Lang::En},
      {"LANG ru_RU", {{"LANG", "ru_RU.UTF-8"}}, entry::Lang::Ru},
      {"upper case", {{"LANG", "RU"}}, entry::Lang::Ru},
      {"a lone r", {{"LANG", "r"}}, entry::Lang::En},
      {"Ukrainian", {{"LANG", "uk_UA.UTF-8"}}, entry::Lang::En},
      {"LANGUAGE first", {{"LANGUAGE", "ru:en"}, {"LANG", "en_US.UTF-8"}}, entry::Lang::Ru},
      {"empty LANGUAGE entries skipped", {{"LANGUAGE", "::ru_RU"}}, entry::Lang::Ru},
      {"first LANGUAGE entry wins", {{"LANGUAGE", "en:ru"}}, entry::Lang::En},
      {"empty LANGUAGE falls through", {{"LANGUAGE", ""}, {"LC_ALL", "ru_RU"}}, entry::Lang::Ru},
      {"LC_ALL before LANG", {{"LC_ALL", "en_GB"}, {"LANG", "ru_RU"}}, entry::Lang::En},
      {"empty LC_ALL skipped", {{"LC_ALL", ""}, {"LC_MESSAGES", "ru_RU"}}, entry::Lang::Ru},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(i18n::detect_language(qn::MapEnvironment(c.vars)), c.want);
  }
}

}  // namespace
}  // namespace quorvanet::gui
