/*
 * Paints badges into the current window's draw list, inside a rectangle the caller has already
 * sized. Colours come from the tone and the active palette. The background goes down first, then
 * the icon and any text over it, centred on the rectangle's middle height.
 */
#include "gui/widgets/badges.hpp"

#include <imgui.h>

#include <cmath>
#include <string>

#include "gui/shell/ui_scale.hpp"
#include "gui/text/paint_text.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/image.hpp"

namespace quorvanet::gui {

Rect pill(const Rect& rect, std::string_view text, Tone tone,
          std::optional<std::string_view> icon_name) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  const ToneColors colors = pill_colors(tone, p);
  // Half the height makes the ends semicircles: a pill 24 high gets a radius of 12.
  const CornerRadii radii = CornerRadii::all(std::round(rect.height() / 2));
  ImDrawList& list = *ImGui::GetWindowDrawList();
  fill_rect(list, rect, colors.fill, radii);
  if (tone == Tone::Outline) {
    stroke_rect_inside(list, rect, p.border, radii, 1);
  }
  float x = rect.min.x + 11 * s;
  const float cy = rect.center().y;
  if (icon_name) {
    const float side = 12 * s;
    icon(list, *icon_name, {{x, cy - side / 2}, {x + side, cy + side / 2}}, colors.foreground);
    // The icon's 12 points plus a gap of 6: at scale 1 the icon spans 11 to 23 from the left edge
    // and the text starts at 29.
    x += 18 * s;
  }
  const TextSpec spec{std::string(text), Family::Jk600, 12 * s, colors.foreground,
                      std::nullopt,      std::nullopt,  0,      false,
                      TextAlign::Left};
  // The text is neither wrapped nor cut, so it runs past the end of a `rect` that is too narrow.
  return paint_text(list, spec, {AnchorAlign::Start, AnchorAlign::Center}, {x, cy});
}

// `icon_size` and `radius` are used as given, so the caller multiplies them by UI_SCALE.
void icon_tile(const Rect& rect, Tone tone, std::string_view icon_name, float icon_size,
               float radius) {
  const ToneColors colors = tile_colors(tone, current_palette());
  ImDrawList& list = *ImGui::GetWindowDrawList();
  fill_rect(list, rect, colors.fill, CornerRadii::all(std::round(radius)));
  const ImVec2 c = rect.center();
  const float half = icon_size / 2;
  icon(list, icon_name, {{c.x - half, c.y - half}, {c.x + half, c.y + half}}, colors.foreground);
}

}  // namespace quorvanet::gui
