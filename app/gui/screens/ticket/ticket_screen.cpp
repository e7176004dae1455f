/*
 * Draws one ticket's thread as a body with the header and messages and a footer with the reply
 * box. Both look up app.support.ticket_detail on their own: until it is loaded the body shows a
 * spinner or the error and the footer stays empty, and a closed ticket gets a resolved mark
 * instead of the reply box. The header and the bubbles are measured first, then reserved with
 * sense, then painted into the returned rect. The reply text lives in app.ticket_reply, which the
 * field edits and send_reply reads.
 */
#include "gui/screens/ticket/ticket_screen.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gui/screens/screen_parts.hpp"
#include "gui/screens/support/support_parts.hpp"
#include "gui/screens/support/ticket_look.hpp"
#include "gui/screens/ticket/reply_form.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/text/paint_text.hpp"
#include "gui/text/text_draw.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/buttons.hpp"
#include "gui/widgets/image.hpp"
#include "gui/widgets/painters.hpp"
#include "gui/widgets/sense.hpp"
#include "gui/widgets/text_field.hpp"
#include "gui/widgets/text_widgets.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

// Must stay the text ticket_status_look compares with, or the badge would disagree with the
// resolved mark and the hidden reply box.
constexpr std::string_view closed_status = "closed";

void ticket_header(const App& app, const qn::api::SupportTicket& ticket, float width) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  const ImVec2 badge = ticket_status_layout(ticket.status, app.lang);
  // The badge is measured first so the subject wraps clear of it: at scale 1, a width of 400 and a
  // badge of 90 leave 400 - 40 - 90 - 10 = 260.
  TextSpec subject = text_spec(ticket.subject, Weight::ExtraBold, 16, p.text,
                               std::max(10.0F, width - 40 * s - badge.x - 10 * s));
  subject.letter_spacing = -0.01F * subject.size;
  subject.line_height = 1.25F * subject.size;
  const std::string meta_text = i18n::format_args_i18n(
      i18n::tr(app.lang, "support_thread_meta"),
      {ticket_category_label(app.lang, ticket.category), ticket.updated_label});
  const TextSpec meta =
      text_spec(meta_text, Weight::Regular, 12, p.text_muted, std::max(10.0F, width - 40 * s));
  // The taller of the two sets the row height and both are centred in it, so a subject of several
  // lines keeps the badge at its middle.
  const float row = std::max(subject.layout_job().size.y, badge.y);
  const float meta_height = meta.layout_job().size.y;

  const Rect block =
      sense("ticket-header", {width, 12 * s + row + 5 * s + meta_height + 14 * s}, Sense::Hover)
          .rect;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const float left = block.min.x + 20 * s;
  const float right = block.max.x - 20 * s;
  const float row_cy = block.min.y + 12 * s + row / 2;
  paint_text(list, subject, {AnchorAlign::Start, AnchorAlign::Center}, {left, row_cy});
  ticket_status_badge(list,
                      {{right - badge.x, row_cy - badge.y / 2}, {right, row_cy + badge.y / 2}},
                      ticket.status, app.lang);
  paint_text(list, meta, {AnchorAlign::Start, AnchorAlign::Start},
             {left, block.min.y + 12 * s + row + 5 * s});
  draw_line(list, {block.min.x, block.max.y - 0.5F}, {block.max.x, block.max.y - 0.5F}, p.divider,
            1);
}

void message_bubble(const App& app, const qn::api::SupportMessage& message, float column) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  const bool mine = message.sender == "user";
  // At scale 1 a column of 360 gives a bubble of at most 309, with the text wrapped at 281. A
  // short message gets a narrower bubble, because the size comes from the laid out text plus 14 at
  // each side and 11 above and below.
  const float widest = std::floor(0.86F * column);
  TextSpec text = text_spec(message.text, Weight::Regular, 13.5F, mine ? white : p.text_soft,
                            std::max(10.0F, widest - 28 * s));
  text.line_height = 1.5F * text.size;
  const TextLayout laid = text.layout_job();
  const ImVec2 bubble{laid.size.x + 28 * s, laid.size.y + 22 * s};
  // The 26 on top holds the author line: the 22 high avatar and 4 of space before the bubble.
  const Rect row = sense("message", {column, 26 * s + bubble.y}, Sense::Hover).rect;
  ImDrawList& list = *ImGui::GetWindowDrawList();

  const float author_cy = row.min.y + 11 * s;
  const TextSpec author =
      text_spec(std::string(i18n::tr(app.lang, mine ? "support_you" : "support_team")),
                Weight::Bold, 11, p.text_muted);
  const TextSpec time = text_spec(message.time_label, Weight::Regular, 11, p.text_faint);
  if (mine) {
    // Drawn from the right edge leftwards: the time first, then the author beside it. Without a
    // time the gap is dropped as well, so the author sits at the edge.
    const Rect time_box =
        paint_text(list, time, {AnchorAlign::End, AnchorAlign::Center}, {row.max.x, author_cy});
    const float time_gap = message.time_label.empty() ? 0 : 7 * s;
    paint_text(list, author, {AnchorAlign::End, AnchorAlign::Center},
               {time_box.min.x - time_gap, author_cy});
  } else {
    const Rect avatar{{row.min.x, author_cy - 11 * s}, {row.min.x + 22 * s, author_cy + 11 * s}};
    paint_brand_gradient(list, avatar, CornerRadii::all(11 * s));
    icon(list, "glyph", square_at(avatar.center(), 14 * s), white);
    const Rect author_box = paint_text(list, author, {AnchorAlign::Start, AnchorAlign::Center},
                                       {row.min.x + 29 * s, author_cy});
    paint_text(list, time, {AnchorAlign::Start, AnchorAlign::Center},
               {author_box.max.x + 7 * s, author_cy});
  }

  const float left = mine ? row.max.x - bubble.x : row.min.x;
  const Rect box{{left, row.min.y + 26 * s}, {left + bubble.x, row.min.y + 26 * s + bubble.y}};
  // The corner by the author line points at it; these radii stay unscaled.
  const CornerRadii radii = mine ? CornerRadii{16, 4, 16, 16} : CornerRadii{4, 16, 16, 16};
  fill_rect(list, box, mine ? p.accent : p.surface_raised, radii);
  draw_text(list, laid, {box.min.x + 14 * s, box.min.y + 11 * s}, text.color);
}

void resolved_mark(const App& app, float column) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  const Rect row = sense("resolved", {column, 28 * s}, Sense::Hover).rect;
  const TextSpec label = text_spec(std::string(i18n::tr(app.lang, "support_marked_resolved")),
                                   Weight::Bold, 12.5F, p.success);
  const float label_width = label.layout_job().size.x;
  // Icon, gap and label are centred as one group: at scale 1 a label of 100 makes 122, which
  // starts at 89 in a column of 300, with the label 22 further on.
  const float group = 15 * s + 7 * s + label_width;
  const float x = row.center().x - group / 2;
  const float cy = row.center().y;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  icon(list, "check", square_at({x + 7.5F * s, cy}, 15 * s), p.success);
  paint_text(list, label, {AnchorAlign::Start, AnchorAlign::Center}, {x + 22 * s, cy});
}

void ticket_messages(const App& app, const qn::api::TicketDetailResponse& detail, float column) {
  for (std::size_t i = 0; i < detail.messages.size(); ++i) {
    if (i > 0) {
      gap(14);
    }
    // The bubbles share one widget name, so the index keeps their IDs apart.
    ImGui::PushID(static_cast<int>(i));
    message_bubble(app, detail.messages[i], column);
    ImGui::PopID();
  }
  if (detail.ticket.status == closed_status) {
    if (!detail.messages.empty()) {
      gap(14);
    }
    resolved_mark(app, column);
  }
}

void ticket_reply_box(App& app, WindowControl& window, float width) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  TextFieldSpec field;
  field.hint = i18n::tr(app.lang, "support_reply_hint");
  field.height = 44 * s;
  field.radius = 22 * s;
  field.font_size = 14 * s;
  field.left_margin = 14 * s;
  field.alt_fill = true;
  const Response typed =
      text_field("ticket-reply", app.ticket_reply.reply_text, field, width - 58 * s);
  // Asked after the field has run, so text typed in this frame already counts.
  const bool can_send = can_send_reply(app.ticket_reply);
  const float side = 44 * s;
  // Placed from the rect the field reports, so the button stays level with its middle; the 58
  // taken off the width makes room for the 10 gap and the 44 button.
  ImGui::SetCursorScreenPos({typed.rect.max.x + 10 * s, typed.rect.center().y - side / 2});
  const Response button = clickable("reply-send", side, side);
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const CornerRadii round = CornerRadii::all(22 * s);
  if (can_send) {
    fill_rect(list, button.rect.translated({0, 12 * s}), p.accent_glow, round, 32 * s);
  }
  fill_rect(list, button.rect, can_send ? p.accent : p.accent_muted, round);
  const ImVec2 c = button.rect.center();
  if (app.ticket_reply.reply_sending) {
    paint_spinner(list, window, white, c.x, c.y, 8 * s, 2);
  } else {
    icon(list, "send", square_at(c, 19 * s), white);
  }
  // can_send is false while a reply is under way, so neither the button nor a submit from the
  // field sends it twice.
  if (can_send && (button.clicked || submitted(typed))) {
    app.send_reply();
  }
}

}  // namespace

void ticket_thread_body(App& app, WindowControl& window) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  const auto* detail = loaded_value(app.support.ticket_detail);
  bool back = false;
  inset_frame({20, 20, 16, 24}, [&] {
    const std::string title = detail ? "#" + detail->ticket.reference : std::string();
    back = back_header(title, 20 * s);
  });
  if (detail) {
    const float width = ImGui::GetContentRegionAvail().x;
    // Pulls the header up by 12 towards the back row. The header is drawn outside the inset frames
    // since it pads itself by 20 and its divider runs the full width.
    gap(-12);
    ticket_header(app, detail->ticket, width);
    inset_frame({20, 20, 18, 24},
                [&] { ticket_messages(app, *detail, ImGui::GetContentRegionAvail().x); });
  } else {
    inset_frame({20, 20, 0, 24}, [&] {
      const float inner = ImGui::GetContentRegionAvail().x;
      if (const auto* failed = std::get_if<loadable::Failed>(&app.support.ticket_detail)) {
        text_label(text_spec(failed->error, Weight::Regular, 13, p.danger, inner));
      } else {
        loading_block(window, inner);
      }
    });
  }
  // Left to the end because `detail` points into app state that a screen change may replace.
  if (back) {
    app.open_screen(screen::Support{});
  }
}

void ticket_footer_frame(App& app, WindowControl& window) {
  const auto* detail = loaded_value(app.support.ticket_detail);
  if (!detail || detail->ticket.status == closed_status) {
    return;
  }
  inset_frame({16, 16, 12, 12},
              [&] { ticket_reply_box(app, window, ImGui::GetContentRegionAvail().x); });
}

}  // namespace quorvanet::gui
