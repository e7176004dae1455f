/*
 * Draws Home as a single column, walking the ImGui cursor from the header down to the traffic
 * card. Where a height depends on text, the text is laid out first; then the area is reserved and
 * painted through the window's draw list. Draw-list painting does not move the cursor, so explicit
 * spaces and a Dummy keep the pieces apart. The bell and the plan card act on a click inside their
 * own functions, while a click on the server card waits until the whole column is drawn.
 */
#include "gui/screens/home/home_compact.hpp"

#include <imgui.h>

#include <cmath>
#include <string>

#include "base/upper_case.hpp"
#include "gui/components/connect_button.hpp"
#include "gui/screens/home/bandwidth.hpp"
#include "gui/screens/home/home_status.hpp"
#include "gui/screens/screen_text.hpp"
#include "gui/shell/app.hpp"
#include "gui/shell/content.hpp"
#include "gui/shell/sidebar_model.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/image.hpp"
#include "gui/widgets/painters.hpp"
#include "gui/widgets/sense.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

// All four bytes are equal, so their order makes no difference; 0xCC is 204 of 255, the 80% in the
// name.
constexpr Color white_80 = Color::hex(0xCCCCCCCC);
constexpr Color ring_white = Color::hex(0x14141414);
constexpr Color tile_white = Color::hex(0x2E2E2E2E);

void header_row(App& app, WindowControl& window, float width) {
  const Palette& p = current_palette();
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float cy = at.y + 20;
  icon(list, "brand", {{at.x, cy - 17}, {at.x + 34, cy + 17}}, white);
  const TextLayout name = text_spec("Quorvanet", Family::Jk700, 15, p.text).layout_job();
  const TextLook look = plan_label(app, p);
  const TextLayout plan = text_spec(look.text, Family::Jk600, 11, look.color).layout_job();
  // Name and plan are stacked without a gap and centred together on the row's middle, so a taller
  // font moves both.
  const float top = cy - (name.size.y + plan.size.y) / 2;
  draw_text(list, name, {at.x + 44, top}, p.text);
  draw_text(list, plan, {at.x + 44, top + name.size.y}, look.color);

  ImGui::SetCursorScreenPos({at.x + width - 40, at.y});
  const Response bell = sense("bell", {40, 40}, Sense::Click);
  pointing_hand(window, bell);
  fill_rect(list, bell.rect, bell.hovered ? p.fill_subtle : p.surface, CornerRadii::all(12));
  stroke_rect_inside(list, bell.rect, p.border, CornerRadii::all(12), 1);
  const ImVec2 c = bell.rect.center();
  icon(list, "bell", square_at(c, 20), p.text_tertiary);
  if (has_open_ticket(app.support.tickets)) {
    fill_circle(list, {c.x + 6, c.y - 7}, 4, p.danger);
  }
  // Back to the left edge, 40 below the start: the bell was placed at the right end, and the
  // body's next space counts from here.
  ImGui::SetCursorScreenPos({at.x, at.y + 40});
  if (bell.clicked) {
    app.open_screen(screen::Support{});
  }
}

struct PlanTexts {
  std::string title;
  std::string sub;
};

PlanTexts plan_texts(const App& app, PlanCard kind) {
  auto text = [&](std::string_view key) { return std::string(i18n::tr(app.lang, key)); };
  switch (kind) {
    case PlanCard::Active: {
      // With no time left to report, the sentence is still filled in, with the translated
      // "unknown".
      const std::string left = app.time_left().value_or(text("unknown"));
      return {text("home_plan_card_active_title"),
              i18n::format_args_i18n(i18n::tr(app.lang, "home_plan_card_active_sub"), {left})};
    }
    case PlanCard::Trial:
      return {text("home_trial_banner_title"), text("home_trial_banner_subtitle")};
    case PlanCard::Upgrade:
      break;
  }
  return {text("home_plan_card_title"), text("home_plan_card_sub")};
}

void plan_card(App& app, WindowControl& window, float width) {
  const float s = UI_SCALE;
  const PlanCard kind = plan_card_kind(app.is_premium(), app.payment.plans);
  const PlanTexts texts = plan_texts(app, kind);
  // The text starts 78 from the left and stops 52 from the right (78 + 52 = 130), which leaves 14
  // before the 18-wide chevron centred 29 from the edge.
  const float wrap = std::max(width - 130, 10 * s);
  const TextLayout eyebrow = text_spec(qn::to_upper(i18n::tr(app.lang, "home_plan_card_eyebrow")),
                                       Family::Jk700, 11, white_85, 1.32F)
                                 .layout_job();
  const TextLayout title =
      text_spec(texts.title, Family::Jk700, 16, white, -0.16F, wrap).layout_job();
  const TextLayout sub = text_spec(texts.sub, Family::Jk400, 12, white_80, 0, wrap).layout_job();
  const float block = eyebrow.size.y + 2 + title.size.y + 2 + sub.size.y;
  // At least the 44 tile plus 18 above and below: a 40-high text block gives 80, a 60.4 one gives
  // 96 after rounding. This has to be known before the click area is reserved.
  const float height = std::round(std::max(block, 44.0F) + 36);

  const Response card = sense("plan-card", {width, height}, Sense::Click);
  pointing_hand(window, card);
  const Rect& r = card.rect;
  const float cy = r.center().y;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  // The glow goes first so that the gradient covers all but its offset, blurred rim.
  fill_rect(list, r.translated({0, 12 * s}), current_palette().accent_glow, CornerRadii::all(20),
            32 * s);
  paint_brand_gradient(list, r, CornerRadii::all(20));
  paint_ring(list, r, ring_white, 20, r.max.x - 40, r.min.y + 40, 70);
  const Rect tile{{r.min.x + 20, cy - 22}, {r.min.x + 64, cy + 22}};
  fill_rect(list, tile, tile_white, CornerRadii::all(12));
  icon(list, "crown-fill", square_at(tile.center(), 22), white);
  const float x = r.min.x + 78;
  const float top = cy - block / 2;
  draw_text(list, eyebrow, {x, top}, white_85);
  draw_text(list, title, {x, top + eyebrow.size.y + 2}, white);
  draw_text(list, sub, {x, top + eyebrow.size.y + 2 + title.size.y + 2}, white_80);
  // While a trial request is pending, a spinner takes the chevron's place at the same centre.
  if (app.payment.pending_method == "trial") {
    paint_spinner(list, window, white, r.max.x - 29, cy, 7, 2);
  } else {
    icon(list, "chevron-right", square_at({r.max.x - 29, cy}, 18), white);
  }
  if (!card.clicked) {
    return;
  }
  // Active and Upgrade differ only in their texts; both lead to Payment.
  if (kind == PlanCard::Trial) {
    app.start_trial();
  } else {
    app.open_screen(screen::Payment{});
  }
}

}  // namespace

void home_compact_body(App& app, WindowControl& window, float width) {
  const float s = UI_SCALE;
  ImGui::PushID("home");
  header_row(app, window, width);
  space(28);

  const StatusLayouts status =
      status_layouts(connection_status_texts(app, true), std::max(width, 10 * s));
  paint_status(status, ImGui::GetCursorScreenPos());
  space(status.height());
  space(58);

  const ImVec2 row = ImGui::GetCursorScreenPos();
  const float cx = row.x + width / 2;
  connect_button(app, window, {{cx - 110, row.y}, {cx + 110, row.y + 220}});
  // Return to the row's start whatever the button did to the cursor, so that exactly its 220 side
  // and the 58 gap are reserved.
  ImGui::SetCursorScreenPos(row);
  space(220 + 58);

  // The row takes 38 only while connected; otherwise everything below moves up. uptime_row paints
  // without advancing the cursor, hence the explicit space.
  if (std::holds_alternative<connection::Connected>(app.connection)) {
    uptime_row(app, cx, ImGui::GetCursorScreenPos().y + 9);
    space(18 + 20);
  }

  const Response server = sense("current-server", {width, 72}, Sense::Click);
  pointing_hand(window, server);
  const Rect& r = server.rect;
  paint_card(*ImGui::GetWindowDrawList(), r, 16);
  // A padding of 14 leaves 44 of the 72 height, exactly the side of the badge inside.
  current_server_card(app, {{r.min.x + 14, r.min.y + 14}, {r.max.x - 14, r.max.y - 14}});
  space(20);

  plan_card(app, window, width);
  space(20);

  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float height = bandwidth_card_height(s);
  ImGui::Dummy({width, height});
  bandwidth_card({at, {at.x + width, at.y + height}},
                 std::holds_alternative<connection::Connected>(app.connection), app.rate_down,
                 app.rate_up, app.usage, app.lang);
  ImGui::PopID();
  // Handled after PopID, once everything is drawn, so the screen does not change under the pieces
  // still to come.
  if (server.clicked) {
    app.open_screen(screen::Servers{});
  }
}

}  // namespace quorvanet::gui
