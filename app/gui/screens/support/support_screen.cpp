/*
 * Draws the ticket list and the form for a new request, each as a body and a footer. The list
 * follows the load state in app.support.tickets: an error text, the cards or the empty notice, or
 * a spinner. The form's body edits app.new_ticket in place, and its footer reads the same object
 * to enable the button and to submit. In the bodies, clicks found while drawing are kept in locals
 * and acted on at the end, so the screen or the category does not change halfway through.
 */
#include "gui/screens/support/support_screen.hpp"

#include <imgui.h>

#include <algorithm>
#include <optional>
#include <string>

#include "gui/screens/screen_parts.hpp"
#include "gui/screens/support/new_ticket_form.hpp"
#include "gui/screens/support/support_parts.hpp"
#include "gui/screens/support/ticket_look.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/text/paint_text.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/badges.hpp"
#include "gui/widgets/buttons.hpp"
#include "gui/widgets/image.hpp"
#include "gui/widgets/sense.hpp"
#include "gui/widgets/text_field.hpp"
#include "gui/widgets/text_widgets.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

void empty_tickets(const App& app, float width) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  const Rect area = sense("no-tickets", {width, 96 * s}, Sense::Hover).rect;
  const ImVec2 c{area.center().x, area.min.y + 34 * s};
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const Rect tile = square_at(c, 52 * s);
  fill_rect(list, tile, p.accent_tint, CornerRadii::all(16 * s));
  icon(list, "message-circle", square_at(c, 24 * s), p.accent);
  // At scale 1 a width of 500 gives a wrap of 380 and a shift of 60 below, which centres the text
  // block; a width of 300 gives no shift. The floor of 10 keeps the wrap positive.
  const float wrap = std::max(10.0F, std::min(380 * s, width));
  TextSpec text = text_spec(std::string(i18n::tr(app.lang, "support_no_tickets")), Weight::Regular,
                            13.5F, p.text_muted, wrap);
  text.line_height = 1.5F * text.size;
  text.align = TextAlign::Center;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - wrap) / 2);
  text_label(text);
}

// One ticket's card; true when clicked.
bool ticket_card(const App& app, const qn::api::SupportTicket& ticket, float width) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  // The subject is laid out before the card exists, because its height sets the card's. Of the
  // width, 72 goes to the icon tile and the space around it and 16 to the right edge, which makes
  // 88.
  TextSpec subject =
      text_spec(ticket.subject, Weight::Bold, 14.5F, p.text, std::max(10.0F, width - 88 * s));
  subject.line_height = 1.3F * subject.size;
  subject.single_line = true;
  const float subject_height = subject.layout_job().size.y;

  // The cards share one widget name; the slug on the ID stack keeps their clicks apart.
  ImGui::PushID(ticket.slug.c_str());
  // Of the 73, 15 is above the reference line, 22 runs from there to the subject, and 5 separates
  // the subject from the meta line; the other 31 holds the meta line and the bottom padding.
  const Response card = clickable("ticket-card", width, subject_height + 73 * s);
  ImGui::PopID();
  const Rect& r = card.rect;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  fill_rect(list, r, card.hovered ? p.fill_subtle : p.surface, CornerRadii::all(16 * s));
  stroke_rect_inside(list, r, p.border, CornerRadii::all(16 * s), 1);
  icon_tile({{r.min.x + 16 * s, r.min.y + 15 * s}, {r.min.x + 58 * s, r.min.y + 57 * s}},
            Tone::Accent, "ticket", 20 * s, 12 * s);

  const float x = r.min.x + 72 * s;
  const float top = r.min.y + 15 * s;
  TextSpec reference = text_spec("#" + ticket.reference, Weight::Regular, 11, p.text_faint);
  reference.family = Family::Mono700;
  const Rect ref_box =
      paint_text(list, reference, {AnchorAlign::Start, AnchorAlign::Start}, {x, top});
  const ImVec2 badge = ticket_status_layout(ticket.status, app.lang);
  const float badge_right = r.max.x - 16 * s;
  const float line_cy = ref_box.center().y;
  ticket_status_badge(
      list, {{badge_right - badge.x, line_cy - badge.y / 2}, {badge_right, line_cy + badge.y / 2}},
      ticket.status, app.lang);

  const float subject_top = top + 22 * s;
  paint_text(list, subject, {AnchorAlign::Start, AnchorAlign::Start}, {x, subject_top});

  const float meta_top = subject_top + subject_height + 5 * s;
  // The clock, the updated label, the dot and the category share one centre line, and each text
  // starts where the one before it ended, so a longer label pushes the rest to the right.
  const TextSpec updated = text_spec(ticket.updated_label, Weight::Regular, 12, p.text_muted);
  const float meta_cy = meta_top + updated.layout_job().size.y / 2;
  icon(list, "clock", {{x, meta_cy - 6 * s}, {x + 12 * s, meta_cy + 6 * s}}, p.text_muted);
  const Rect updated_box =
      paint_text(list, updated, {AnchorAlign::Start, AnchorAlign::Center}, {x + 16 * s, meta_cy});
  const Rect dot =
      paint_text(list, text_spec("·", Weight::Regular, 12, p.border_strong),
                 {AnchorAlign::Start, AnchorAlign::Center}, {updated_box.max.x + 6 * s, meta_cy});
  paint_text(list,
             text_spec(std::string(ticket_category_label(app.lang, ticket.category)),
                       Weight::Regular, 12, p.text_muted),
             {AnchorAlign::Start, AnchorAlign::Center}, {dot.max.x + 6 * s, meta_cy});
  return card.clicked;
}

void support_ticket_list(App& app, WindowControl& window, float width) {
  const float s = UI_SCALE;
  const bool back = back_header(i18n::tr(app.lang, "support_requests_title"), 20 * s);
  gap(16);
  std::optional<std::string> opened;
  if (const auto* failed = std::get_if<loadable::Failed>(&app.support.tickets)) {
    text_label(text_spec(failed->error, Weight::Regular, 13, current_palette().danger,
                         std::max(10.0F, width)));
  } else if (const auto* tickets = loaded_value(app.support.tickets)) {
    if (tickets->empty()) {
      empty_tickets(app, width);
    }
    for (std::size_t i = 0; i < tickets->size(); ++i) {
      if (i > 0) {
        gap(10);
      }
      if (ticket_card(app, (*tickets)[i], width)) {
        // The slug is copied since `tickets` points into app state that a screen change may
        // replace; the change itself waits until the loop is over.
        opened = (*tickets)[i].slug;
      }
    }
  } else {
    // A list that has neither loaded nor failed, whether idle or under way, shows the spinner.
    loading_block(window, width);
  }
  // A card click wins over the back control if both come in one frame.
  if (opened) {
    app.open_screen(screen::Ticket{std::move(*opened)});
  } else if (back) {
    app.open_screen(screen::Account{});
  }
}

void category_chips(App& app, float width) {
  // The keys are what the request carries and what ticket_category_label looks up; a key added
  // here without a label there would read as "other".
  static constexpr std::array<std::string_view, 4> categories{"connection", "billing", "account",
                                                              "other"};
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float spacing = 8 * s;
  const float height = 34 * s;
  ImVec2 at = start;
  std::optional<std::string_view> picked;
  for (const std::string_view key : categories) {
    const bool selected = app.new_ticket.category == key;
    const TextSpec label = text_spec(std::string(ticket_category_label(app.lang, key)),
                                     Weight::Bold, 13, selected ? p.accent_dark : p.text_tertiary);
    const float chip_width = label.layout_job().size.x + 28 * s;
    // A chip wraps when it would pass the right edge, unless it is the first in its row, so one
    // wider than the row does not leave an empty row. At scale 1 and width 300, chips of 100, 80,
    // 90 and 70 start at 0, 108 and 196, and the last would end at 364, so it starts the next row,
    // 42 lower.
    if (at.x > start.x && at.x + chip_width > start.x + width) {
      at = {start.x, at.y + height + spacing};
    }
    ImGui::SetCursorScreenPos(at);
    ImGui::PushID(key.data(), key.data() + key.size());
    const Response chip = clickable("chip", chip_width, height);
    ImGui::PopID();
    ImDrawList& list = *ImGui::GetWindowDrawList();
    const CornerRadii round = CornerRadii::all(17 * s);
    fill_rect(list, chip.rect, selected ? p.accent_tint : p.surface, round);
    stroke_rect_inside(list, chip.rect,
                       selected ? p.accent : (chip.hovered ? p.border_strong : p.border), round,
                       1.5F);
    paint_text(list, label, {AnchorAlign::Start, AnchorAlign::Center},
               {chip.rect.min.x + 14 * s, chip.rect.center().y});
    if (chip.clicked) {
      picked = key;
    }
    at.x += chip_width + spacing;
  }
  // The cursor was moved by hand for each chip, so it is put back at the left edge under the last
  // row for whatever is drawn next.
  ImGui::SetCursorScreenPos({start.x, at.y + height});
  if (picked) {
    app.new_ticket.category = std::string(*picked);
  }
}

TextFieldSpec form_field(std::string_view hint, unsigned rows) {
  const float s = UI_SCALE;
  TextFieldSpec field;
  field.hint = hint;
  field.rows = rows;
  // Zero rows means a one-line field of fixed height; with rows given, the height is left at 0.
  field.height = rows == 0 ? 46 * s : 0;
  field.radius = 12 * s;
  field.font_size = 15 * s;
  field.left_margin = 14 * s;
  return field;
}

void new_ticket_form(App& app, float width) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  const bool back = back_header(i18n::tr(app.lang, "support_new_request"), 20 * s);
  gap(18);
  text_label(caption(i18n::tr(app.lang, "support_field_category")));
  gap(8);
  category_chips(app, width);
  gap(20);
  text_label(caption(i18n::tr(app.lang, "support_field_subject")));
  gap(8);
  text_field("ticket-subject", app.new_ticket.subject,
             form_field(i18n::tr(app.lang, "support_subject_hint"), 0), width);
  gap(20);
  text_label(caption(i18n::tr(app.lang, "support_field_message")));
  gap(8);
  text_field("ticket-message", app.new_ticket.message,
             form_field(i18n::tr(app.lang, "support_message_hint"), 6), width);
  gap(20);
  const Rect eta = sense("reply-eta", {width, 18 * s}, Sense::Hover).rect;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const float cy = eta.center().y;
  icon(list, "clock", square_at({eta.min.x + 7 * s, cy}, 14 * s), p.text_faint);
  paint_text(list,
             text_spec(std::string(i18n::tr(app.lang, "support_reply_eta")), Weight::Regular, 12.5F,
                       p.text_faint),
             {AnchorAlign::Start, AnchorAlign::Center}, {eta.min.x + 22 * s, cy});
  // submit_ticket clears this text before it sends, so an old error does not stand beside a new
  // attempt.
  if (app.new_ticket.error) {
    gap(12);
    text_label(text_spec(*app.new_ticket.error, Weight::SemiBold, 12.5F, p.danger, width));
  }
  if (back) {
    app.open_screen(screen::Support{});
  }
}

}  // namespace

void support_body_frame(App& app, WindowControl& window) {
  // The width is asked for inside the callback, where the frame's insets already apply.
  inset_frame({20, 20, 16, 24},
              [&] { support_ticket_list(app, window, ImGui::GetContentRegionAvail().x); });
}

void support_footer_frame(App& app, WindowControl& window) {
  inset_frame({20, 20, 14, 14}, [&] {
    if (primary_button(window, i18n::tr(app.lang, "support_new_request"), "plus", std::nullopt,
                       true, false)
            .clicked) {
      app.open_screen(screen::NewTicket{});
    }
  });
}

void new_ticket_body_frame(App& app, WindowControl&) {
  inset_frame({20, 20, 16, 24}, [&] { new_ticket_form(app, ImGui::GetContentRegionAvail().x); });
}

void new_ticket_footer_frame(App& app, WindowControl& window) {
  inset_frame({20, 20, 14, 14}, [&] {
    // submit_ticket repeats both checks, so the button's state is not the only guard against a
    // blank or second request.
    if (primary_button(window, i18n::tr(app.lang, "support_submit_request"), "send", std::nullopt,
                       can_submit_ticket(app.new_ticket), app.new_ticket.submitting)
            .clicked) {
      app.submit_ticket();
    }
  });
}

}  // namespace quorvanet::gui
