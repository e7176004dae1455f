/*
 * Draws buttons and a header with a back arrow in immediate mode. Each call works out its size,
 * claims a rectangle through `sense`, paints according to the hover state that comes back, and
 * reports the result to the caller. Painting runs from back to front, with glow, fill and outline
 * before icon and label, because later shapes cover earlier ones. Sizes written here are logical
 * and multiplied by UI_SCALE, while the title size of back_header arrives already scaled.
 */
#include "gui/widgets/buttons.hpp"

#include <imgui.h>

#include <cmath>
#include <string>

#include "gui/shell/ui_scale.hpp"
#include "gui/text/text_draw.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/image.hpp"
#include "gui/widgets/painters.hpp"
#include "gui/widgets/sense.hpp"

namespace quorvanet::gui {

namespace {

// White at 90%: 0xE6 is 230 of 255, and the colour channels equal the alpha because they are
// premultiplied.
constexpr Color white_90 = Color::hex(0xE6E6E6E6);

// In logical points, before UI_SCALE; each inset applies to both opposite sides.
struct SizeMetrics {
  float horizontal_inset;
  float vertical_inset;
  float label_size;
};

SizeMetrics metrics_of(ButtonSize size) {
  switch (size) {
    case ButtonSize::Small:
      return {16, 8, 13};
    case ButtonSize::Medium:
      return {22, 13, 15};
    case ButtonSize::Large:
      break;
  }
  return {28, 16, 16};
}

// The sum is computed as int, so 255 gives 128 instead of wrapping to 0. Alpha is rounded the same
// way as the colours, so no channel ends up above it.
std::uint8_t half(std::uint8_t c) { return static_cast<std::uint8_t>((c + 1) / 2); }

// Every premultiplied channel halved, rounded.
Color half_strength(Color c) { return {half(c.r), half(c.g), half(c.b), half(c.a)}; }

// The rounded mean of each channel, alpha included, so two opaque colours give an opaque one: 0x5B
// and 0xFF become (91 + 255 + 1) / 2 = 173.
Color midpoint(Color a, Color b) {
  auto mid = [](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>((x + y + 1) / 2);
  };
  return {mid(a.r, b.r), mid(a.g, b.g), mid(a.b, b.b), mid(a.a, b.a)};
}

// Without a wrap width a label keeps its full width however narrow the button is. The colour does
// not affect the layout, and draw_text is given its own.
TextLayout label_layout(std::string_view label, Family family, float size, Color color) {
  const TextSpec spec{std::string(label), family, size,  color,          std::nullopt,
                      std::nullopt,       0,      false, TextAlign::Left};
  return spec.layout_job();
}

// The logo and the Google mark keep their own colours.
Color icon_tint(std::string_view name, Color label) {
  return name == "brand" || name == "google" ? white : label;
}

Rect square(float left, float center_y, float side) {
  return {{left, center_y - side / 2}, {left + side, center_y + side / 2}};
}

// Call it before the button's fill, which has to cover the middle of this lowered shape.
void glow(ImDrawList& list, const Rect& rect, float radius) {
  const float s = UI_SCALE;
  fill_rect(list, rect.translated({0, 12 * s}), current_palette().accent_glow,
            CornerRadii::all(radius), 32 * s);
}

// ImGui resets the cursor at the start of each frame, so it is set again for as long as the hover
// lasts.
void hand_over(const Response& response) {
  if (response.hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
}

}  // namespace

Response button(std::string_view label, ButtonStyle style, ButtonSize size,
                std::optional<std::string_view> icon_name, bool full_width, bool enabled) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  const SizeMetrics m = metrics_of(size);
  const float label_size = m.label_size * s;
  const Color label_color = style == ButtonStyle::Primary ? white : p.text;
  // Laid out before `sense`, since the button's width depends on the label's.
  const TextLayout text = label_layout(label, Family::Jk600, label_size, label_color);
  const float icon_side = label_size + 3 * s;
  const float icon_room = icon_name ? icon_side + 8 * s : 0;

  const float width = full_width ? ImGui::GetContentRegionAvail().x
                                 : 2 * m.horizontal_inset * s + text.size.x + icon_room;
  // At scale 1 the heights are 16 + 16 = 32 for Small, 26 + 18 = 44 for Medium and 32 + 19 = 51
  // for Large.
  const float height = 2 * m.vertical_inset * s + std::round(1.2F * label_size);
  const Response response = sense(label, {width, height}, enabled ? Sense::Click : Sense::Hover);
  if (enabled) {
    hand_over(response);
  }
  const Rect& r = response.rect;
  const CornerRadii radii = CornerRadii::all(std::round(height / 2));
  ImDrawList& list = *ImGui::GetWindowDrawList();
  if (style == ButtonStyle::Primary) {
    if (enabled) {
      glow(list, r, radii.nw);
    }
    fill_rect(list, r, enabled && response.hovered ? p.accent_light : p.accent, radii);
  } else {
    fill_rect(list, r, enabled && response.hovered ? p.fill_subtle : p.surface, radii);
    stroke_rect_inside(list, r, p.border, radii, 1.5F);
  }

  // Icon and label are centred as one group: at scale 1 a Medium button centred at 200 with an
  // icon and a label 100 wide has a group of 26 + 100, so the icon starts at 137 and the label at
  // 163.
  const float left = r.center().x - (icon_room + text.size.x) / 2;
  const float cy = r.center().y;
  if (icon_name) {
    icon(list, *icon_name, square(left, cy, icon_side), icon_tint(*icon_name, label_color));
  }
  draw_text(list, text, {left + icon_room, cy - text.size.y / 2},
            enabled ? label_color : half_strength(label_color));
  // Comes last, so that the half-strength surface fades fill, outline and icon together.
  if (!enabled) {
    fill_rect(list, r, half_strength(p.surface), radii);
  }
  return response;
}

Response primary_button(WindowControl& window, std::string_view label,
                        std::optional<std::string_view> leading_icon,
                        std::optional<std::string_view> trailing_icon, bool enabled, bool busy) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  // Padding of 15 above and below a line of 1.2 times the label size: 30 + 19.2 rounds to 49 at
  // scale 1.
  const float height = std::round(30 * s + 1.2F * 16 * s);
  // A busy button asks for hover alone, so it takes no click while the work runs.
  const bool clickable = enabled && !busy;
  const Response response = sense(label, {ImGui::GetContentRegionAvail().x, height},
                                  clickable ? Sense::Click : Sense::Hover);
  if (clickable) {
    hand_over(response);
  }
  const Rect& r = response.rect;
  const CornerRadii radii = CornerRadii::all(std::round(14 * s));
  ImDrawList& list = *ImGui::GetWindowDrawList();
  // Tests `enabled` and not `clickable`, so a busy button keeps its glow and its normal fill.
  if (enabled) {
    glow(list, r, radii.nw);
    fill_rect(list, r, response.hovered ? p.accent_light : p.accent, radii);
  } else {
    fill_rect(list, r, midpoint(p.accent, p.surface), radii);
  }

  const ImVec2 c = r.center();
  if (busy) {
    // The spinner takes the place of label and icons; the height does not depend on them, so the
    // button keeps its size.
    paint_spinner(list, window, white, c.x, c.y, 10 * s, 2);
    return response;
  }
  const Color color = enabled ? white : white_90;
  const TextLayout text = label_layout(label, Family::Jk700, 16 * s, color);
  const float side = 18 * s;
  const float gap = 9 * s;
  const float leading = leading_icon ? side + gap : 0;
  const float trailing = trailing_icon ? gap + side : 0;
  // The whole group is centred, not the label: with just a leading icon at scale 1, the 27 points
  // reserved for it push the label 13.5 to the right of the middle.
  const float left = c.x - (leading + text.size.x + trailing) / 2;
  if (leading_icon) {
    icon(list, *leading_icon, square(left, c.y, side), color);
  }
  draw_text(list, text, {left + leading, c.y - text.size.y / 2}, color);
  if (trailing_icon) {
    icon(list, *trailing_icon, square(left + leading + text.size.x + gap, c.y, side), color);
  }
  return response;
}

Response back_button() {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  const Response response = sense("back", {40 * s, 40 * s}, Sense::Click);
  hand_over(response);
  const Rect& r = response.rect;
  const CornerRadii radii = CornerRadii::all(std::round(12 * s));
  ImDrawList& list = *ImGui::GetWindowDrawList();
  fill_rect(list, r, response.hovered ? p.fill_subtle : p.surface, radii);
  stroke_rect_inside(list, r, p.border, radii, 1);
  const float side = 18 * s;
  const ImVec2 c = r.center();
  icon(list, "chevron-left", square(c.x - side / 2, c.y, side), p.text_secondary);
  return response;
}

bool back_header(std::string_view title, float size) {
  const float s = UI_SCALE;
  // The group makes arrow and title a single item for whatever the caller lays out next.
  ImGui::BeginGroup();
  const bool clicked = back_button().clicked;
  ImGui::SameLine(0, 12 * s);
  // Negative letter spacing tightens the title, by 0.48 per glyph at size 24.
  const TextSpec spec{std::string(title),     Family::Jk800, size,
                      current_palette().text, std::nullopt,  std::nullopt,
                      -0.02F * size,          false,         TextAlign::Left};
  const TextLayout text = spec.layout_job();
  // Measured after SameLine, so the slot takes the width left beside the arrow; its height equals
  // the arrow's, which puts both on one middle line.
  const Response slot = sense(title, {ImGui::GetContentRegionAvail().x, 40 * s}, Sense::Hover);
  draw_text(*ImGui::GetWindowDrawList(), text,
            {slot.rect.min.x, slot.rect.center().y - text.size.y / 2}, spec.color);
  ImGui::EndGroup();
  return clicked;
}

}  // namespace quorvanet::gui
