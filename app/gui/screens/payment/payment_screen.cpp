/*
 * Draws the Payment screen as a body and a footer and turns clicks into calls on the App. The body
 * shows one of four states: an open checkout being waited for, a failed load, the plan and method
 * lists, or a spinner. The footer needs a loaded, non-empty plan list and no open checkout. Both
 * halves derive the current choice from the same App fields through payment_methods_for_plan, so
 * the price on the pay button follows the card marked in the body. Row functions report a click as
 * a bool, and choosing, waiting and the footer call the App after their drawing is done, since
 * such a call may change the state being drawn.
 */
#include "gui/screens/payment/payment_screen.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/upper_case.hpp"
#include "gui/screens/payment/payment_choice.hpp"
#include "gui/screens/screen_parts.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/text/paint_text.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/buttons.hpp"
#include "gui/widgets/image.hpp"
#include "gui/widgets/painters.hpp"
#include "gui/widgets/sense.hpp"
#include "gui/widgets/text_widgets.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

using qn::api::PaymentMethod;
using qn::api::Plan;

// The colour bytes are already scaled by the alpha in the last byte, so white at 12 percent is
// 0x1F (31 of 255) in all four places. A new shade has to be scaled the same way.
constexpr Color white_12 = Color::hex(0x1F1F1F1F);
constexpr Color white_82 = Color::hex(0xD1D1D1D1);
constexpr Color white_90 = Color::hex(0xE6E6E6E6);
constexpr Color violet_16 = Color::hex(0x140F2929);
constexpr Color violet_12 = Color::hex(0x0F0B1F1F);

// A pill with an upper-cased text, its left edge at x and centred on cy.
void tag_pill(ImDrawList& list, const std::string& text, float size, float height, Color fill,
              Color ink, float x, float cy) {
  const float s = UI_SCALE;
  TextSpec spec = text_spec(qn::to_upper(text), Weight::ExtraBold, size, ink);
  // The spacing has to be set before the text is measured, or the pill would come out too narrow
  // for its letters.
  spec.letter_spacing = 0.06F * spec.size;
  // 14 is the padding of both ends together, 7 on each side of the centred text.
  const float width = spec.layout_job().size.x + 14 * s;
  const float h = height * s;
  const Rect pill{{x, cy - h / 2}, {x + width, cy + h / 2}};
  fill_rect(list, pill, fill, CornerRadii::all(h / 2));
  paint_text(list, spec, {AnchorAlign::Center, AnchorAlign::Center}, pill.center());
}

// A row that senses clicks, with a group of an optional icon, a gap and a text
// centred in it.
struct LinkLine {
  // The ImGui id of the row, which must differ from the ids of other rows in the same scope. It is
  // a view, so the text behind it has to live through the call.
  std::string_view id;
  float height;
  TextSpec text;
  std::optional<std::string_view> icon;
  // Unscaled like height and icon_gap; link_line multiplies them by UI_SCALE. All the icon fields
  // are ignored when icon is empty.
  float icon_size = 0;
  Color icon_tint{};
  float icon_gap = 0;
};

// Measures icon, gap and text as one group and centres that in the row; the whole row takes the
// click, not just the text. Spinning has no effect on a line without an icon.
Response link_line(WindowControl& window, const LinkLine& line, float width, bool spinning) {
  const float s = UI_SCALE;
  const Response row = clickable(line.id, width, line.height * s);
  const float text_width = line.text.layout_job().size.x;
  // For the trial link, with icon 16 and gap 7, the lead is 23 * s. Without an icon it is 0 and
  // the text alone is centred.
  const float lead = line.icon ? line.icon_size * s + line.icon_gap * s : 0;
  const float x = row.rect.center().x - (lead + text_width) / 2;
  const float cy = row.rect.center().y;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  if (line.icon) {
    const ImVec2 c{x + line.icon_size * s / 2, cy};
    if (spinning) {
      // The spinner takes the icon's place and lead does not change, so the text stays put when a
      // request starts. Its radius of 6 fits inside the trial icon's 16.
      paint_spinner(list, window, line.icon_tint, c.x, c.y, 6 * s, 2);
    } else {
      icon(list, *line.icon, square_at(c, line.icon_size * s), line.icon_tint);
    }
  }
  paint_text(list, line.text, {AnchorAlign::Start, AnchorAlign::Center}, {x + lead, cy});
  return row;
}

// One plan card; true when clicked.
bool plan_card(const App& app, const Plan& plan, bool selected, bool best, float width) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  // All cards use the id "plan", so the slug on the ID stack is what tells them apart. Two plans
  // with one slug would share their click state.
  ImGui::PushID(plan.slug.c_str());
  const Response card = clickable("plan", width, 72 * s);
  ImGui::PopID();
  const Rect& r = card.rect;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const CornerRadii round = CornerRadii::all(18 * s);
  if (selected) {
    // The glow goes first, as later drawing covers it; it is shifted down by 12 and softened over
    // 32, so it shows mainly below the card.
    fill_rect(list, r.translated({0, 12 * s}), p.accent_glow, round, 32 * s);
    paint_brand_gradient(list, r, round);
    paint_ring(list, r, white_12, 18 * s, r.max.x - 26 * s, r.min.y + 26 * s, 60 * s);
  } else {
    fill_rect(list, r, card.hovered ? p.fill_subtle : p.surface, round);
    stroke_rect_inside(list, r, p.border, round, 1.5F);
  }
  const Color ink = selected ? white : p.text;
  const float cy = r.center().y;

  TextSpec price = text_spec(format_price(plan.currency, plan.price), Weight::Bold, 15.5F, ink);
  price.family = Family::Mono700;
  price.letter_spacing = -0.01F * price.size;
  std::optional<TextSpec> save;
  // A missing, zero or negative saving gets no line, and the price is then centred alone.
  if (plan.save_pct && *plan.save_pct > 0) {
    save = text_spec(i18n::format_args_i18n(i18n::tr(app.lang, "payment_plan_save"),
                                            {std::to_string(*plan.save_pct)}),
                     Weight::Bold, 11, selected ? white_90 : p.success);
  }
  // The right column is measured before painting, because its top depends on the total height.
  // With a price 20 high and a saving 14 high at scale 1 it is 20 + 3 + 14 = 37, so it starts 18.5
  // above the card's middle.
  const float price_h = price.layout_job().size.y;
  const float right_h = price_h + (save ? 3 * s + save->layout_job().size.y : 0);
  const float right_top = cy - right_h / 2;
  const float right_x = r.max.x - 18 * s;
  paint_text(list, price, {AnchorAlign::End, AnchorAlign::Start}, {right_x, right_top});
  if (save) {
    paint_text(list, *save, {AnchorAlign::End, AnchorAlign::Start},
               {right_x, right_top + price_h + 3 * s});
  }

  TextSpec title = text_spec(i18n::plural(app.lang, "plan_duration", plan.duration_days),
                             Weight::ExtraBold, 16.5F, ink);
  title.letter_spacing = -0.01F * title.size;
  std::optional<TextSpec> per_month;
  if (plan.price_per_month) {
    per_month =
        text_spec(i18n::format_args_i18n(i18n::tr(app.lang, "payment_plan_per_month"),
                                         {format_price(plan.currency, *plan.price_per_month)}),
                  Weight::Regular, 12.5F, selected ? white_82 : p.text_muted);
  }
  // The left column is centred by its own height, apart from the right one, so the title and the
  // price need not share a line when just one side has a second row.
  const float title_h = title.layout_job().size.y;
  const float left_h = title_h + (per_month ? 2 * s + per_month->layout_job().size.y : 0);
  const float left_top = cy - left_h / 2;
  const float left_x = r.min.x + 18 * s;
  // The painted box is kept because the best-value pill is placed 8 to the right of the title and
  // centred on it, not on the card.
  const Rect title_box =
      paint_text(list, title, {AnchorAlign::Start, AnchorAlign::Start}, {left_x, left_top});
  if (per_month) {
    paint_text(list, *per_month, {AnchorAlign::Start, AnchorAlign::Start},
               {left_x, left_top + title_h + 2 * s});
  }
  if (best) {
    // On a selected card the pill's colours are swapped to white with dark ink, as an accent fill
    // would be lost on the gradient.
    tag_pill(list, tr_text(app, "payment_plan_best"), 9, 16, selected ? white : p.accent,
             selected ? p.accent_dark : white, title_box.max.x + 8 * s, title_box.center().y);
  }
  return card.clicked;
}

// Maps a method's icon value to the name of a drawn icon. An empty optional equals no key, so it
// gets the same fallback as an unknown value. The returned view points at a string literal and
// stays valid after the call. The value "sbp" is handled by method_row before it gets here.
std::string_view method_icon(const std::optional<std::string>& value) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> icons{{
      {"web", "globe"},
      {"card", "pay-card"},
      {"gift", "gift"},
      {"crypto", "pay-crypto"},
      {"wallet", "wallet"},
      {"redeem", "ticket"},
  }};
  for (const auto& [key, name] : icons) {
    if (value == key) {
      return name;
    }
  }
  return "credit-card";
}

// One payment method's row; true when clicked.
bool method_row(const App& app, const PaymentMethod& method, bool selected, bool alone,
                float width) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  // The website method takes its label and subtitle from the translations; whatever the method
  // itself carries in those fields is not shown.
  const bool web = method.id == "web";
  const std::string label_text = web ? tr_text(app, "payment_web") : method.label;
  std::optional<std::string> subtitle_text;
  if (web) {
    subtitle_text = tr_text(app, "payment_web_desc");
  } else if (method.subtitle && !method.subtitle->empty()) {
    subtitle_text = method.subtitle;
  }
  const TextSpec label = text_spec(label_text, Weight::Bold, 15, p.text);
  std::optional<TextSpec> subtitle;
  if (subtitle_text) {
    // 126 is the 74 where the text starts plus 52 kept free on the right for the radio or chevron.
    // The floor of 10 keeps the wrap width positive in a very narrow window.
    subtitle = text_spec(*subtitle_text, Weight::Regular, 12.5F, p.text_muted,
                         std::max(10.0F, width - 126 * s));
  }
  const float label_h = label.layout_job().size.y;
  const float subtitle_h = subtitle ? subtitle->layout_job().size.y : 0;
  // The 44 is the icon tile and the 28 is padding, 14 above and below; 21 stands for the label's
  // line. At scale 1 a subtitle 16 high gives 21 + 18 = 39, so the tile decides and the row is 72
  // high. One of 32 gives 55, and the row grows to 83.
  const float height =
      std::round(std::max(44 * s, 21 * s + (subtitle ? subtitle_h + 2 * s : 0)) + 28 * s);

  // The method's id plays the part the slug has for plan cards: it separates rows that share the
  // id "method", so ids must be unique within a plan.
  ImGui::PushID(method.id.c_str());
  const Response row = clickable("method", width, height);
  ImGui::PopID();
  const Rect& r = row.rect;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  if (selected) {
    // A ring 4 wider on all sides. Its radius is 20, the row's 16 plus those 4, so the two curves
    // run parallel.
    const Rect glow{{r.min.x - 4 * s, r.min.y - 4 * s}, {r.max.x + 4 * s, r.max.y + 4 * s}};
    fill_rect(list, glow, violet_16, CornerRadii::all(20 * s));
    fill_rect(list, r, p.accent_wash, CornerRadii::all(16 * s));
    stroke_rect_inside(list, r, p.accent, CornerRadii::all(16 * s), 1.5F);
  } else {
    fill_rect(list, r, row.hovered ? p.fill_subtle : p.surface, CornerRadii::all(16 * s));
    stroke_rect_inside(list, r, p.border, CornerRadii::all(16 * s), 1.5F);
  }
  const float cy = r.center().y;
  const Rect tile{{r.min.x + 16 * s, cy - 22 * s}, {r.min.x + 60 * s, cy + 22 * s}};
  if (method.icon == "sbp") {
    fill_rect(list, tile, p.fill_muted, CornerRadii::all(12 * s));
    icon(list, "pay-sbp", square_at(tile.center(), 28 * s), white);
  } else {
    fill_rect(list, tile, p.accent_tint, CornerRadii::all(12 * s));
    icon(list, method_icon(method.icon), square_at(tile.center(), 24 * s), p.accent);
  }
  // The position uses the label's measured height, not the 21 assumed for the row height, so the
  // text block is centred exactly.
  const float text_top = cy - (label_h + (subtitle ? 2 * s + subtitle_h : 0)) / 2;
  const float text_x = r.min.x + 74 * s;
  const Rect label_box =
      paint_text(list, label, {AnchorAlign::Start, AnchorAlign::Start}, {text_x, text_top});
  if (method.badge && !method.badge->empty()) {
    tag_pill(list, *method.badge, 9.5F, 17, p.success_tint, p.success, label_box.max.x + 8 * s,
             label_box.center().y);
  }
  if (subtitle) {
    paint_text(list, *subtitle, {AnchorAlign::Start, AnchorAlign::Start},
               {text_x, text_top + label_h + 2 * s});
  }
  // A sole method has nothing to choose between, so its row shows a chevron: choosing starts the
  // checkout on its click. With several methods the row is a radio button and a click just
  // selects.
  if (alone) {
    icon(list, "chevron-right", square_at({r.max.x - 25 * s, cy}, 18 * s), p.text_faint);
  } else {
    const ImVec2 c{r.max.x - 27 * s, cy};
    if (selected) {
      fill_circle(list, c, 10 * s, violet_12);
      // The stroke is 2 thick and centred on its radius, so taking 1 off puts its outer edge at 10
      // * s, level with the disc beneath.
      list.AddCircle(c, 10 * s - 1, to_imgui(p.accent), 32, 2);
      fill_circle(list, c, 4.4F * s, p.accent);
    } else {
      list.AddCircle(c, 10 * s - 1, to_imgui(p.border_strong), 32, 2);
    }
  }
  return row.clicked;
}

// Shows the last payment error below the methods. The caller must have checked that payment_error
// holds a value, as it is dereferenced without a test.
void error_panel(App& app, WindowControl& window, float width) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  gap(14);
  // A copy, so the hint can be added without touching the App's text. The hint also becomes part
  // of the hash below, so the same error with and without it counts as two different messages.
  std::string message = *app.payment.payment_error;
  if (app.payment.payment_needs_google) {
    message += "\n";
    message += i18n::tr(app.lang, "payment_google_hint");
  }
  TextSpec text =
      text_spec(message, Weight::Regular, 13, p.danger_text, std::max(10.0F, width - 28 * s));
  text.line_height = std::round(1.45F * text.size);
  const float text_h = text.layout_job().size.y;
  const Rect panel = sense("payment-error", {width, text_h + 24 * s}, Sense::Hover).rect;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  fill_rect(list, panel, p.danger_tint, CornerRadii::all(14 * s));
  stroke_rect_inside(list, panel, p.danger_tint, CornerRadii::all(14 * s), 1);
  paint_text(list, text, {AnchorAlign::Start, AnchorAlign::Start},
             {panel.min.x + 14 * s, panel.min.y + 12 * s});
  // A new error scrolls until its lower edge is in view, just above the footer; once
  // it has been, the user may scroll away from it.
  ImGuiStorage& memory = *ImGui::GetStateStorage();
  const ImGuiID shown_id = ImGui::GetID("##payment-error-shown");
  // The text's hash stands for the message in the window's storage, which keeps ints. An equal
  // message shown again does not scroll unless a different one was recorded in between.
  const auto shown = static_cast<int>(ImGui::GetID(message.c_str()));
  if (memory.GetInt(shown_id, 0) != shown) {
    const float top = ImGui::GetWindowPos().y;
    if (panel.max.y >= top && panel.max.y <= top + ImGui::GetWindowHeight()) {
      memory.SetInt(shown_id, shown);
    } else {
      // The ratio 1 aligns the panel's lower edge with the bottom of the view. ImGui applies the
      // scroll in a later frame, hence the redraw request, and the hash is stored once a frame
      // finds the edge in view.
      ImGui::SetScrollFromPosY(panel.max.y - top, 1.0F);
      window.request_redraw();
    }
  }
  if (app.payment.payment_needs_google) {
    gap(10);
    if (button(i18n::tr(app.lang, "payment_web"), ButtonStyle::Secondary, ButtonSize::Medium,
               "external-link", true, true)
            .clicked) {
      // This acts in the middle of drawing, unlike the clicks that choosing collects. What
      // choosing still draws with, the plans and the choice, are copies and do not change under
      // it.
      app.start_checkout("", "web");
    }
  }
}

// The prompt and the link of the code line, centred as one; true when clicked.
bool code_line(const App& app, float width) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  const TextSpec prompt =
      text_spec(tr_text(app, "payment_have_code") + " ", Weight::Regular, 13, p.text_muted);
  const TextSpec link = text_spec(tr_text(app, "payment_redeem_link"), Weight::Bold, 13, p.accent);
  const float prompt_w = prompt.layout_job().size.x;
  const float link_w = link.layout_job().size.x;
  const float height = std::max(prompt.layout_job().size.y, link.layout_job().size.y) + 8 * s;
  const Response row = clickable("redeem-link", width, height);
  const float x = row.rect.center().x - (prompt_w + link_w) / 2;
  const float cy = row.rect.center().y;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  paint_text(list, prompt, {AnchorAlign::Start, AnchorAlign::Center}, {x, cy});
  paint_text(list, link, {AnchorAlign::Start, AnchorAlign::Center}, {x + prompt_w, cy});
  return row.clicked;
}

// Draws plans, methods, any error and the code line. Clicks are stored on the way and acted on at
// the end, so one frame shows a single consistent choice. An empty list leaves just a message.
void choosing(App& app, WindowControl& window, const std::vector<Plan>& plans, float width) {
  const auto choice =
      payment_methods_for_plan(plans, app.payment.selected_plan, app.payment.selected_method);
  if (!choice) {
    text_label(text_spec(tr_text(app, "payment_no_plans"), Weight::Regular, 13,
                         current_palette().text_muted));
    return;
  }
  // This points into plans, and the cards are matched to it by address, so the loop has to walk
  // this same vector and not a copy. It is null for a single plan, which then gets no pill.
  const Plan* best = best_value_plan(plans);
  std::optional<std::string> clicked_plan;
  if (plans.size() > 1) {
    text_label(caption(i18n::tr(app.lang, "payment_choose_plan")));
    gap(10);
  }
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (i > 0) {
      gap(10);
    }
    const Plan& plan = plans[i];
    if (plan_card(app, plan, plan.slug == choice->plan.slug, &plan == best, width)) {
      clicked_plan = plan.slug;
    }
  }
  gap(18);

  const bool alone = choice->methods.size() == 1;
  text_label(caption(i18n::tr(app.lang, alone ? "payment_method" : "payment_choose_method")));
  gap(10);
  std::optional<std::string> clicked_method;
  for (std::size_t i = 0; i < choice->methods.size(); ++i) {
    if (i > 0) {
      gap(10);
    }
    const PaymentMethod& method = choice->methods[i];
    // A sole method is never drawn as selected, although index 0 is the current choice, because
    // the marking would suggest an alternative.
    if (method_row(app, method, !alone && i == choice->method, alone, width)) {
      clicked_method = method.id;
    }
  }
  if (app.payment.payment_error) {
    error_panel(app, window, width);
  }
  gap(18);
  const bool redeem = code_line(app, width);

  if (clicked_plan) {
    app.choose_plan(std::move(*clicked_plan));
  }
  if (clicked_method) {
    if (alone) {
      // The plan is the one shown in this frame, taken from choice and not from the App, which
      // choose_plan may just have changed.
      app.start_checkout(choice->plan.slug, std::move(*clicked_method));
    } else {
      app.choose_payment_method(std::move(*clicked_method));
    }
  }
  if (redeem) {
    app.open_screen(screen::Redeem{});
  }
}

// Shown while a checkout link exists. It offers to open the page again or to give up, and both
// calls wait until everything is drawn.
void waiting(App& app, WindowControl& window, float width) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  const Rect block = sense("payment-wait", {width, 90 * s}, Sense::Hover).rect;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  // The disc's radius of 34 leaves 11 free above and below in the block of 90.
  const ImVec2 c{block.center().x, block.min.y + 45 * s};
  fill_circle(list, c, 34 * s, p.accent_tint);
  paint_spinner(list, window, p.accent, c.x, c.y, 22 * s, 3 * s);

  gap(14);
  TextSpec title = text_spec(tr_text(app, "payment_waiting_title"), Weight::ExtraBold, 20, p.text,
                             std::max(10.0F, width));
  title.letter_spacing = -0.01F * title.size;
  title.align = TextAlign::Center;
  text_label(title);
  gap(8);
  TextSpec sub = text_spec(tr_text(app, "payment_waiting_sub"), Weight::Regular, 14, p.text_muted,
                           std::max(10.0F, width));
  sub.line_height = std::round(1.5F * sub.size);
  sub.align = TextAlign::Center;
  text_label(sub);
  gap(20);
  const bool again =
      link_line(window,
                {"payment-open-again", 22,
                 text_spec(tr_text(app, "payment_open_again"), Weight::Bold, 13.5F, p.accent),
                 std::nullopt},
                width, false)
          .clicked;
  gap(14);
  // The cancel button's area: 160 wide and 44 high, centred.
  const float side = (width / s - 160) / 2;
  const float top = ImGui::GetCursorPosY();
  bool cancel = false;
  // inset_frame takes unscaled sizes, which is why side was computed from width / s. At a width of
  // 360 * s, side is (360 - 160) / 2 = 100.
  inset_frame({side, side, 0, 0}, [&] {
    cancel = button(i18n::tr(app.lang, "cancel"), ButtonStyle::Secondary, ButtonSize::Small,
                    std::nullopt, true, true)
                 .clicked;
  });
  // Fills the area up to 44 whatever height the button took: one 36 * s high leaves a gap of 8,
  // and a taller one than 44 leaves none. The cursor distance is in pixels and gap takes unscaled
  // units, hence the division.
  gap(std::max(0.0F, 44 - (ImGui::GetCursorPosY() - top) / s));

  if (again) {
    app.reopen_payment_page();
  }
  if (cancel) {
    app.cancel_payment_wait();
  }
}

void payment_body(App& app, WindowControl& window, float width) {
  const float s = UI_SCALE;
  const bool back = back_header(i18n::tr(app.lang, "payment_header_title"), 20 * s);
  gap(18);
  // The order of the tests matters: an open checkout wins over whatever state the plans are in, so
  // a reload or a failed load does not hide the waiting view.
  if (app.payment.checkout_link) {
    waiting(app, window, width);
  } else if (const auto* failed = std::get_if<loadable::Failed>(&app.payment.plans)) {
    text_label(text_spec(tr_text(app, "payment_no_plans") + " — " + failed->error, Weight::Regular,
                         13, current_palette().danger, std::max(10.0F, width)));
    gap(12);
    if (button(i18n::tr(app.lang, "retry"), ButtonStyle::Secondary, ButtonSize::Small, "refresh-cw",
               false, true)
            .clicked) {
      // Retry opens the Payment screen anew and does not request the plans directly here.
      app.open_screen(screen::Payment{});
    }
  } else if (const auto* plans = loaded_value(app.payment.plans)) {
    // A copy: the clicks may replace the App's list before the frame ends.
    choosing(app, window, std::vector<Plan>(*plans), width);
  } else {
    // Reached when the plans are neither loaded nor failed.
    const Rect block = sense("plans-loading", {width, 120 * s}, Sense::Hover).rect;
    const ImVec2 c = block.center();
    paint_spinner(*ImGui::GetWindowDrawList(), window, current_palette().accent, c.x, c.y, 12 * s,
                  2.5F * s);
  }
  // Leaving comes last, since the branches above still read the payment state.
  if (back) {
    app.leave_payment();
  }
}

void payment_footer(App& app, WindowControl& window, const PaymentChoice& choice,
                    const std::vector<Plan>& plans, float width) {
  const Palette& p = current_palette();
  // A reference into the App, so it must be read before the calls at the end, which may change it.
  const auto& pending = app.payment.pending_method;
  const bool alone = choice.methods.size() == 1;
  const std::string label = i18n::format_args_i18n(
      i18n::tr(app.lang, alone ? "payment_continue_button" : "payment_pay_button"),
      {format_price(choice.plan.currency, choice.plan.price)});
  // With nothing pending the last two arguments are true and false. A pending "card" gives false
  // and true. A pending "trial" gives false for both, and the spinner appears on the trial link
  // instead.
  const bool pay =
      primary_button(window, label, "lock", std::nullopt, !pending, pending && *pending != "trial")
          .clicked;
  bool trial = false;
  // The trial is looked up in the plan list, and without an offer neither the link nor its gap
  // takes up space.
  if (const auto offer = find_trial_offer(plans)) {
    gap(12);
    trial = link_line(
                window,
                {"payment-trial", 18, text_spec(offer->second.label, Weight::Bold, 13.5F, p.accent),
                 "gift", 16, p.accent, 7},
                width, pending == "trial")
                .clicked;
  }
  gap(12);
  const float s = UI_SCALE;
  const Rect line = sense("payment-secured", {width, 16 * s}, Sense::Hover).rect;
  const TextSpec secured = text_spec(std::string(i18n::tr(app.lang, "payment_secured")),
                                     Weight::Regular, 12, p.text_faint);
  // Icon 13, gap 6.5 and the text are centred as one group, so the text begins at 13 + 6.5 = 19.5
  // from its left edge.
  const float group = 13 * s + 6.5F * s + secured.layout_job().size.x;
  const float x = line.center().x - group / 2;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  icon(list, "shield", square_at({x + 6.5F * s, line.center().y}, 13 * s), p.text_faint);
  paint_text(list, secured, {AnchorAlign::Start, AnchorAlign::Center},
             {x + 19.5F * s, line.center().y});

  if (pay) {
    app.start_checkout(choice.plan.slug, choice.selected_method().id);
  }
  if (trial) {
    app.start_trial();
  }
}

}  // namespace

// The width is read inside the frame, so it is what remains after the side insets.
void payment_body_frame(App& app, WindowControl& window) {
  inset_frame({20, 20, 16, 24},
              [&] { payment_body(app, window, ImGui::GetContentRegionAvail().x); });
}

void payment_footer_frame(App& app, WindowControl& window) {
  const auto* plans = loaded_value(app.payment.plans);
  if (app.payment.checkout_link || !plans) {
    return;
  }
  // The copy keeps the list alive for the drawing and the trial lookup whatever happens to the
  // App's own list.
  const std::vector<Plan> copy = *plans;
  const auto choice =
      payment_methods_for_plan(copy, app.payment.selected_plan, app.payment.selected_method);
  if (!choice) {
    return;
  }
  inset_frame({20, 20, 14, 14}, [&] {
    payment_footer(app, window, *choice, copy, ImGui::GetContentRegionAvail().x);
  });
}

}  // namespace quorvanet::gui
