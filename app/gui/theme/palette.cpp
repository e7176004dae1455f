/*
 * Holds the light and dark colour tables and picks one by the client's theme flag. Each table is a
 * constant built at compile time inside its own function, and callers get a reference to it, never
 * a copy. Drawing code takes the palette from current_palette() and reads colours by name, so a
 * colour is changed here once for all its users. Values are RRGGBBAA with alpha already multiplied
 * in, so in a translucent entry no channel may exceed the alpha byte.
 */
#include "gui/theme/palette.hpp"

#include "entry/client.hpp"

namespace quorvanet::gui {

const Palette& light_palette() {
  // Designated initialisers must follow the order in which Palette declares its fields. A field
  // left out would still compile and be fully transparent, as Color defaults to zeros. The
  // translucent entries show the premultiplying: `accent_glow` is the accent 5B3FE4 at alpha 0x59
  // (89), so red is 91 * 89 / 255 = 32 (0x20), green 22 (0x16) and blue 80 (0x50). A new accent
  // therefore needs both glows worked out again.
  static constexpr Palette palette{
      .accent = Color::hex(0x5B3FE4FF),
      .accent_light = Color::hex(0x6B4FE8FF),
      .accent_dark = Color::hex(0x4A32C4FF),
      .accent_soft = Color::hex(0x8B74F0FF),
      .accent_muted = Color::hex(0xB5A5F6FF),
      .accent_tint_strong = Color::hex(0xE4DEFBFF),
      .accent_tint = Color::hex(0xF1EDFEFF),
      .accent_wash = Color::hex(0xF8F6FFFF),
      .text = Color::hex(0x0B0B1AFF),
      .text_code = Color::hex(0x141427FF),
      .text_soft = Color::hex(0x1F1F36FF),
      .text_secondary = Color::hex(0x2F2F4AFF),
      .text_tertiary = Color::hex(0x4B4B66FF),
      .text_muted = Color::hex(0x6C6C87FF),
      .text_faint = Color::hex(0x9A9AB0FF),
      .border_strong = Color::hex(0xC6C6D4FF),
      .border = Color::hex(0xE4E4EDFF),
      .divider = Color::hex(0xEEEEF4FF),
      .fill_muted = Color::hex(0xF5F5F9FF),
      .fill_subtle = Color::hex(0xFAFAFCFF),
      .success = Color::hex(0x10B981FF),
      .success_tint = Color::hex(0xD1FAE5FF),
      .success_text = Color::hex(0x065F46FF),
      .warning = Color::hex(0xF59E0BFF),
      .warning_tint = Color::hex(0xFEF3C7FF),
      .warning_text = Color::hex(0x92400EFF),
      .danger = Color::hex(0xEF4444FF),
      .danger_tint = Color::hex(0xFEE2E2FF),
      .danger_text = Color::hex(0x991B1BFF),
      .surface = Color::hex(0xFFFFFFFF),
      .surface_raised = Color::hex(0xF5F5F9FF),
      .surface_sunken = Color::hex(0xFAFAFCFF),
      .canvas = Color::hex(0xF5F5F9FF),
      .sidebar_fill = Color::hex(0xFAFAFCFF),
      .brand_start = Color::hex(0x5145E5FF),
      .brand_end = Color::hex(0x783AECFF),
      .shadow = Color::hex(0x0101030F),
      .shadow_strong = Color::hex(0x01010414),
      .accent_glow = Color::hex(0x20165059),
      .accent_glow_strong = Color::hex(0x291C6773),
      .outline_faint = Color::hex(0x0201051A),
      .scrim = Color::hex(0x05050C73),
      .is_dark = false,
  };
  return palette;
}

const Palette& dark_palette() {
  // Unlike the light table, borders and divider are translucent white, at about 16%, 10% and 6%,
  // so they lighten whatever lies beneath them. The status tints are translucent too:
  // `success_tint` is `success` at alpha 0x2E (46), which turns its green 208 into 38 (0x26). What
  // they look like thus depends on the fill under them.
  static constexpr Palette palette{
      .accent = Color::hex(0x7B5BFFFF),
      .accent_light = Color::hex(0x8E72FFFF),
      .accent_dark = Color::hex(0x5B3FE4FF),
      .accent_soft = Color::hex(0xA892FFFF),
      .accent_muted = Color::hex(0x6A50E8FF),
      .accent_tint_strong = Color::hex(0x2D2459FF),
      .accent_tint = Color::hex(0x1E1840FF),
      .accent_wash = Color::hex(0x16112EFF),
      .text = Color::hex(0xF4F5F9FF),
      .text_code = Color::hex(0xE8EAF2FF),
      .text_soft = Color::hex(0xD2D5E2FF),
      .text_secondary = Color::hex(0xB6BAD0FF),
      .text_tertiary = Color::hex(0x9CA0B4FF),
      .text_muted = Color::hex(0x7A8099FF),
      .text_faint = Color::hex(0x5E6480FF),
      .border_strong = Color::hex(0x29292929),
      .border = Color::hex(0x1A1A1A1A),
      .divider = Color::hex(0x0F0F0F0F),
      .fill_muted = Color::hex(0x1A2138FF),
      .fill_subtle = Color::hex(0x141A2BFF),
      .success = Color::hex(0x10D068FF),
      .success_tint = Color::hex(0x0326132E),
      .success_text = Color::hex(0x10D068FF),
      .warning = Color::hex(0xF5A623FF),
      .warning_tint = Color::hex(0x271B0629),
      .warning_text = Color::hex(0xF5A623FF),
      .danger = Color::hex(0xFF5466FF),
      .danger_tint = Color::hex(0x2E0F122E),
      .danger_text = Color::hex(0xFF5466FF),
      .surface = Color::hex(0x1A2138FF),
      .surface_raised = Color::hex(0x222B47FF),
      .surface_sunken = Color::hex(0x0F1424FF),
      .canvas = Color::hex(0x0B1120FF),
      .sidebar_fill = Color::hex(0x141A2BFF),
      .brand_start = Color::hex(0x5145E5FF),
      .brand_end = Color::hex(0x783AECFF),
      .shadow = Color::hex(0x00000059),
      .shadow_strong = Color::hex(0x00000073),
      .accent_glow = Color::hex(0x37297373),
      .accent_glow_strong = Color::hex(0x44328C8C),
      .outline_faint = Color::hex(0x1A1A1A1A),
      .scrim = Color::hex(0x0000008C),
      .is_dark = true,
  };
  return palette;
}

const Palette& current_palette() {
  // The flag is loaded on each call, so a reference taken earlier keeps its palette while the next
  // call follows a changed flag.
  return entry::DARK_THEME.load() ? dark_palette() : light_palette();
}

}  // namespace quorvanet::gui
