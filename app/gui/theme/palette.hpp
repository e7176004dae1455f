#pragma once

// The two constant palettes of 42 named colours and the choice between them. Every
// colour the client draws comes from the active one, by name.

#include "gui/theme/color.hpp"

namespace quorvanet::gui {

// Entries in their fixed order.
struct Palette {
  Color accent;
  Color accent_light;
  Color accent_dark;
  Color accent_soft;
  Color accent_muted;
  Color accent_tint_strong;
  Color accent_tint;
  Color accent_wash;
  Color text;
  Color text_code;
  Color text_soft;
  Color text_secondary;
  Color text_tertiary;
  Color text_muted;
  Color text_faint;
  Color border_strong;
  Color border;
  Color divider;
  Color fill_muted;
  Color fill_subtle;
  Color success;
  Color success_tint;
  Color success_text;
  Color warning;
  Color warning_tint;
  Color warning_text;
  Color danger;
  Color danger_tint;
  Color danger_text;
  Color surface;
  Color surface_raised;
  Color surface_sunken;
  Color canvas;
  Color sidebar_fill;
  Color brand_start;
  Color brand_end;
  Color shadow;
  Color shadow_strong;
  Color accent_glow;
  Color accent_glow_strong;
  Color outline_faint;
  Color scrim;
  bool is_dark = false;
};

const Palette& light_palette();
const Palette& dark_palette();
// The dark palette when --theme dark was given, else the light one.
const Palette& current_palette();

}  // namespace quorvanet::gui
