// The wide layout: the sidebar with brand, navigation, promotion card and status on
// the left, and the content pane beside it. Drawn at UI scale 1: every size here is
// in plain points.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "base/build_info.hpp"
#include "base/upper_case.hpp"
#include "gui/shell/content.hpp"
#include "gui/shell/sidebar_model.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/text/paint_text.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/child_area.hpp"
#include "gui/widgets/image.hpp"
#include "gui/widgets/painters.hpp"
#include "gui/widgets/scroll_area.hpp"
#include "gui/widgets/sense.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

constexpr float sidebar_width = 232;
constexpr float rows_inset = 12;
constexpr float nav_row_height = 38;
constexpr float pane_margin = 28;
// Half of pane_margin, so the widened scroll area still ends 14 points short of the right edge of
// the whole area.
constexpr float pane_scroll_bar_room = 14;
constexpr Color promo_subtitle = white_85;
constexpr Color promo_ring = Color::hex(0x14141414);

constexpr Anchor top_left{AnchorAlign::Start, AnchorAlign::Start};
constexpr Anchor left_middle{AnchorAlign::Start, AnchorAlign::Center};
constexpr Anchor right_middle{AnchorAlign::End, AnchorAlign::Center};

TextSpec text_of(std::string text, Family family, float size, Color color,
                 std::optional<float> wrap = std::nullopt, float letter_spacing = 0) {
  return {std::move(text), family,         size,  color,          wrap,
          std::nullopt,    letter_spacing, false, TextAlign::Left};
}

void brand_block(const App& app, ImDrawList& list, float left, float top) {
  const Palette& p = current_palette();
  icon(list, "brand", {{left + 18, top + 16}, {left + 50, top + 48}}, white);
  const TextLook plan = plan_label(app, p);
  const TextSpec label = text_of(plan.text, Family::Jk600, 11, plan.color);
  // Centres the name line (15.4 high) and the plan label as one block on top + 32, the middle of
  // the icon. A label 14.6 high makes a block of 30, so y0 is top + 17 and the label starts at top
  // + 32.4.
  const float y0 = top + 32 - (15.4F + label.layout_job().size.y) / 2;
  paint_text(list, text_of("Quorvanet", Family::Jk800, 14, p.text), left_middle,
             {left + 60, y0 + 7.7F});
  paint_text(list, label, top_left, {left + 60, y0 + 15.4F});
}

// The rows from `top` on; the y where they end.
float navigation(App& app, ImDrawList& list, float x0, float top) {
  const Palette& p = current_palette();
  const float x1 = x0 + sidebar_width - 2 * rows_inset;
  // Kept until every row is drawn: opening the screen inside the loop would change app.screen
  // halfway, and a later row could light up beside the one already drawn as selected.
  std::optional<Screen> clicked;
  float y = top;
  for (const NavRow& row : nav_rows(app)) {
    if (row.caption_key) {
      const TextSpec caption = text_of(qn::to_upper(i18n::tr(app.lang, *row.caption_key)),
                                       Family::Jk700, 10, p.text_faint, std::nullopt, 1.2F);
      const Rect drawn = paint_text(list, caption, top_left, {x0 + 10, y + 16});
      // A caption 12 points high moves its row down by 16 + 12 + 6 = 34.
      y += 16 + drawn.height() + 6;
    }
    ImGui::SetCursorScreenPos({x0, y});
    // The id uses the label's key, not its translation, so a row stays the same widget when the
    // language changes.
    const Response hit =
        sense(fmt::format("nav/{}", row.label_key), {x1 - x0, nav_row_height}, Sense::Click);
    const bool selected = row_selected(row, app.screen);
    if (hit.hovered) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    // Painted before the icon and the texts, which it would otherwise cover. Selection wins over
    // hover.
    if (selected || hit.hovered) {
      fill_rect(list, hit.rect, selected ? p.accent_tint_strong : p.fill_muted,
                CornerRadii::all(10));
    }
    const float cy = hit.rect.center().y;
    icon(list, row.icon, {{x0 + 10, cy - 9}, {x0 + 28, cy + 9}},
         selected ? p.accent : p.text_muted);
    const TextSpec label = text_of(std::string(i18n::tr(app.lang, row.label_key)),
                                   selected ? Family::Jk700 : Family::Jk600, 13,
                                   selected ? p.accent_dark : p.text_secondary);
    paint_text(list, label, left_middle, {x0 + 38, cy});
    if (row.badge) {
      paint_text(list, text_of(std::to_string(*row.badge), Family::Jk600, 12, p.text_faint),
                 right_middle, {x1 - 10, cy});
    }
    if (hit.clicked) {
      clicked = row.screen;
    }
    y += nav_row_height;
  }
  if (clicked) {
    app.open_screen(*clicked);
  }
  return y;
}

void status_row(const App& app, ImDrawList& list, float left, float x1, float bottom) {
  const Palette& p = current_palette();
  const float cy = bottom - 24;
  const StatusLook look = status_look(app, p);
  // The halo goes down first, so that the dot of radius 4 leaves a rim of 3 points around itself.
  if (look.halo) {
    fill_circle(list, {left + 22, cy}, 7, p.success_tint);
  }
  fill_circle(list, {left + 22, cy}, 4, look.dot);
  paint_text(list,
             text_of(std::string(i18n::tr(app.lang, look.key)), Family::Jk600, 12, p.text_muted),
             left_middle, {left + 34, cy});
  paint_text(list,
             text_of(fmt::format("v{}", qn::program_version), Family::Mono400, 11, p.text_faint),
             right_middle, {x1 - 6, cy});
}

// Above the status row, when it fits below the rows' end.
void promo_card(App& app, ImDrawList& list, float x0, float rows_end, float bottom) {
  const float x1 = x0 + sidebar_width - 2 * rows_inset;
  const Promo promo = promo_of(app);
  // Both wrap widths follow from the card's 208 points: the title runs from 38 to 14 short of the
  // right edge (156), the subtitle has 14 on each side (180). A change to sidebar_width or
  // rows_inset has to be carried over here.
  const TextSpec title = text_of(promo.title, Family::Jk700, 13, white, 156);
  const TextSpec subtitle = text_of(promo.subtitle, Family::Jk400, 11, promo_subtitle, 180);
  const float title_height = title.layout_job().size.y;
  // At least the crown's 16 points, so that a low title cannot make the row shorter than its icon.
  const float title_row = std::max(title_height, 16.0F);
  const float height = 14 + title_row + 4 + subtitle.layout_job().size.y + 14;
  const Rect card{{x0, bottom - 46 - height}, {x1, bottom - 46}};
  // With bottom at 700 and a card 77 high, card.min.y is 577, so the card shows only while the
  // rows end above 569. Leaving before sense also means that a card without room takes no clicks.
  if (card.min.y <= rows_end + 8) {
    return;
  }
  ImGui::SetCursorScreenPos(card.min);
  const Response hit = sense("promo", {card.width(), card.height()}, Sense::Click);
  if (hit.hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  const float top = card.min.y;
  paint_brand_gradient(list, card, CornerRadii::all(14));
  paint_ring(list, card, promo_ring, 14, x1 - 21, top + 21, 45);
  const float crown_cy = top + 14 + title_row / 2;
  icon(list, "crown-fill", {{x0 + 14, crown_cy - 8}, {x0 + 30, crown_cy + 8}}, white);
  paint_text(list, title, top_left, {x0 + 38, top + 14 + (title_row - title_height) / 2});
  paint_text(list, subtitle, top_left, {x0 + 14, top + 14 + title_row + 4});
  if (hit.clicked) {
    if (promo.trial) {
      app.start_trial();
    } else {
      app.open_screen(screen::Payment{});
    }
  }
}

// Home and Servers share home_wide_body inside a scroll area made here; the other screens go to
// route_screen with just a child area around them.
void content_pane(App& app, WindowControl& window, const Rect& pane) {
  const bool home = std::holds_alternative<screen::Home>(app.screen);
  if (home || std::holds_alternative<screen::Servers>(app.screen)) {
    // The scroll area reaches into the right margin, so that its floating bar lies
    // beside the cards rather than over their edges; the cards stay clipped to the pane.
    const Rect area{pane.min, {pane.max.x + pane_scroll_bar_room, pane.max.y}};
    const ChildArea child("pane", area);
    // The id differs between Home and Servers, so the two do not share one scroll area.
    const ScrollArea scroll(fmt::format("pane-scroll/{}", home), area);
    ImGui::PushClipRect(pane.min, pane.max, true);
    home_wide_body(app, window, pane);
    ImGui::PopClipRect();
    return;
  }
  const ChildArea child("pane", pane);
  route_screen(app, window, pane, false);
}

}  // namespace

// Fills both backgrounds on the parent window's list, then draws the bar's contents in a child and
// the pane beside it. The area passed in covers bar and pane together.
void sidebar(App& app, WindowControl& window, const Rect& area, float window_radius) {
  const ScopedUiScale unscaled(1.0F);
  const Palette& p = current_palette();
  const float radius = std::clamp(std::round(window_radius), 0.0F, 255.0F);
  const float left = area.min.x;
  const Rect bar{area.min, {left + sidebar_width, area.max.y}};
  ImDrawList& parent = *ImGui::GetWindowDrawList();
  fill_rect(parent, bar, p.sidebar_fill, {0, 0, radius, 0});
  // Half a point in from the edge, so that the line, 1 point wide, lies wholly within the bar.
  draw_line(parent, {bar.max.x - 0.5F, area.min.y}, {bar.max.x - 0.5F, area.max.y}, p.divider, 1);
  fill_rect(parent, {{bar.max.x, area.min.y}, area.max}, p.canvas, {0, 0, 0, radius});
  {
    // The block closes this child before content_pane opens its own, which would otherwise nest
    // inside the bar. The list is fetched after the child opens, as ImGui returns the list of the
    // current window.
    const ChildArea child("sidebar", bar);
    ImDrawList& list = *ImGui::GetWindowDrawList();
    brand_block(app, list, left, area.min.y);
    const float x0 = left + rows_inset;
    // Runs before promo_card, which needs the rows' end to judge its room.
    const float rows_end = navigation(app, list, x0, area.min.y + 60);
    status_row(app, list, left, x0 + sidebar_width - 2 * rows_inset, area.max.y);
    promo_card(app, list, x0, rows_end, area.max.y);
  }
  // For an area of 1100 by 700 at the origin the pane runs from (260, 28) to (1072, 672).
  content_pane(app, window,
               {{bar.max.x + pane_margin, area.min.y + pane_margin},
                {area.max.x - pane_margin, area.max.y - pane_margin}});
}

}  // namespace quorvanet::gui
