// The Account tab: who is signed in, the plan, an available update and the general
// links. Clicks are noted while drawing and acted on after the last row.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "base/upper_case.hpp"
#include "gui/screens/account/account_texts.hpp"
#include "gui/screens/account/link_row.hpp"
#include "gui/screens/account/tab_frame.hpp"
#include "gui/screens/screen_text.hpp"
#include "gui/shell/content.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/text/paint_text.hpp"
#include "gui/text/text_draw.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/widgets/badges.hpp"
#include "gui/widgets/image.hpp"
#include "gui/widgets/painters.hpp"
#include "gui/widgets/sense.hpp"
#include "gui/widgets/text_widgets.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

// Each of the four channels is 0x14, 20 of 255 or about 8%: white already multiplied by its alpha.
constexpr Color white_8 = Color::hex(0x14141414);

// What a frame's clicks come down to: account_body keeps one value, and act carries it out.
enum class AccountClick { None, Update, Plan, Redeem, Referral, Website, SignOut };

void hand_over(const Response& response) {
  if (response.hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
}

// Reserves the card first and paints over its rectangle. The plan badge is measured before the
// name and e-mail, because they get the width it leaves.
void profile_card(const App& app, float width) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  const std::string email = account_email(app);
  const std::string_view local = email_local_part(email);
  const bool premium = app.is_premium();
  // The translated free label stays when the user, the plan or the plan's name is absent.
  std::string plan(i18n::tr(app.lang, "plan_free"));
  if (app.user && app.user->plan && !app.user->plan->name.empty()) {
    plan = app.user->plan->name;
  }
  const Response card = sense("##profile", {width, 88 * s}, Sense::Hover);
  const Rect& r = card.rect;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  paint_card(list, r, 16 * s);
  const float cy = r.center().y;
  const Rect avatar{{r.min.x + 18 * s, cy - 26 * s}, {r.min.x + 70 * s, cy + 26 * s}};
  paint_brand_gradient(list, avatar, CornerRadii::all(std::round(26 * s)));
  paint_text(list, plain_text(account_initials(local), Family::Jk800, 18 * s, white),
             {AnchorAlign::Center, AnchorAlign::Center}, avatar.center());

  const ImVec2 pill_size = measure_text(plan, premium);
  const Rect pill_rect{{r.max.x - 18 * s - pill_size.x, cy - pill_size.y / 2},
                       {r.max.x - 18 * s, cy + pill_size.y / 2}};
  pill(pill_rect, plan, premium ? Tone::Accent : Tone::Neutral,
       premium ? std::optional<std::string_view>("crown-fill") : std::nullopt);

  // The 28 is a gap of 14 on both sides of the text. At s = 1 in a card 360 wide with a badge of
  // 80, the badge starts at 262 and the avatar ends at 70, which leaves 164. The floor of 10 keeps
  // the wrap width positive when a long plan name takes the room.
  const float text_width = std::max(pill_rect.min.x - avatar.max.x - 28 * s, 10 * s);
  TextSpec name = plain_text(local.empty() ? "\u2014" : local, Family::Jk700, 16 * s, p.text);
  name.wrap_width = text_width;
  name.single_line = true;
  TextSpec mail = plain_text(email, Family::Jk400, 13 * s, p.text_muted);
  mail.wrap_width = text_width;
  mail.single_line = true;
  const TextLayout name_layout = name.layout_job();
  const TextLayout mail_layout = mail.layout_job();
  // Centres the two lines as one block on the card's middle; the e-mail then starts where the
  // name's layout ends.
  const float top = cy - (name_layout.size.y + mail_layout.size.y) / 2;
  const float x = avatar.max.x + 14 * s;
  draw_text(list, name_layout, {x, top}, name.color);
  draw_text(list, mail_layout, {x, top + name_layout.size.y}, mail.color);
}

// Draws the row and reports its click; the caller opens the page later. The whole row is the
// target, and the download text at its right end is just painted.
bool update_row(const App& app, const qn::api::AppUpdate& update, float width) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  const Response row = sense("##update", {width, 56 * s}, Sense::Click);
  hand_over(row);
  const Rect& r = row.rect;
  const float cy = r.center().y;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const CornerRadii radii = CornerRadii::all(std::round(14 * s));
  fill_rect(list, r, p.accent_wash, radii);
  stroke_rect_inside(list, r, p.accent_tint_strong, radii, 1);
  const float ix = r.min.x + 26 * s;
  icon(list, "refresh-cw", {{ix - 10 * s, cy - 10 * s}, {ix + 10 * s, cy + 10 * s}}, p.accent);
  // An update without a version name still shows the row, with empty text in the placeholder.
  const std::string available = i18n::format_args_i18n(i18n::tr(app.lang, "update_available"),
                                                       {update.version_name.value_or("")});
  paint_text(list, plain_text(available, Family::Jk700, 14 * s, p.text),
             {AnchorAlign::Start, AnchorAlign::Center}, {r.min.x + 48 * s, cy});
  paint_text(list,
             plain_text(i18n::tr(app.lang, "update_download"), Family::Jk700, 13 * s, p.accent),
             {AnchorAlign::End, AnchorAlign::Center}, {r.max.x - 16 * s, cy});
  return row.clicked;
}

// Lays out the three wrapped texts before reserving the card, since their line count sets its
// height. The same layouts are then drawn, so measuring and painting cannot disagree.
bool plan_card(const App& app, float width) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  const bool premium = app.is_premium();
  const Lang lang = app.lang;
  TextSpec eyebrow = plain_text(
      qn::to_upper(i18n::tr(lang, premium ? "account_premium_eyebrow" : "account_go_further")),
      Family::Jk700, 11 * s, white_85);
  eyebrow.letter_spacing = 0.12F * eyebrow.size;
  TextSpec title =
      plain_text(i18n::tr(lang, premium ? "account_premium_title" : "account_upgrade_title"),
                 Family::Jk800, 22 * s, white);
  title.letter_spacing = -0.02F * title.size;
  title.line_height = std::round(1.15F * title.size);
  // Wraps at 220 × s, or at the card's inner width when that is smaller: a card 200 wide at s = 1
  // gives min(220, 164) = 164. The floor of 10 × s keeps the width positive in a very narrow
  // window.
  title.wrap_width = std::max(std::min(220 * s, width - 36 * s), 10 * s);
  TextSpec description = plain_text(
      premium ? premium_plan_description(app) : std::string(i18n::tr(lang, "account_upgrade_desc")),
      Family::Jk400, 13 * s, white_85);
  description.wrap_width = std::max(std::min(240 * s, width - 36 * s), 10 * s);
  const TextLayout eyebrow_layout = eyebrow.layout_job();
  const TextLayout title_layout = title.layout_job();
  const TextLayout description_layout = description.layout_job();
  // The terms follow the steps of y below: 18 of padding, the three texts with gaps of 6, 6 and
  // 14, the button's 32, and 18 of padding. Change a gap in both places, or the button leaves its
  // place in the card.
  const float height = std::round(18 * s + eyebrow_layout.size.y + 6 * s + title_layout.size.y +
                                  6 * s + description_layout.size.y + 14 * s + 32 * s + 18 * s);

  // The whole card takes the click. The button below is painted without a sense call of its own.
  const Response card = sense("##plan", {width, height}, Sense::Click);
  hand_over(card);
  const Rect& r = card.rect;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  paint_brand_gradient(list, r, CornerRadii::all(std::round(20 * s)));
  paint_ring(list, r, white_8, 20 * s, r.max.x - 46 * s, r.min.y + 46 * s, 70 * s);
  const float x = r.min.x + 18 * s;
  float y = r.min.y + 18 * s;
  draw_text(list, eyebrow_layout, {x, y}, eyebrow.color);
  y += eyebrow_layout.size.y + 6 * s;
  draw_text(list, title_layout, {x, y}, title.color);
  y += title_layout.size.y + 6 * s;
  draw_text(list, description_layout, {x, y}, description.color);
  y += description_layout.size.y + 14 * s;

  const TextSpec label =
      plain_text(i18n::tr(lang, premium ? "account_extend" : "account_see_plans"), Family::Jk600,
                 13 * s, p.accent);
  const TextLayout label_layout = label.layout_job();
  // The label sets the button's width, with 16 × s of padding at either end, so a longer
  // translation widens it.
  const Rect button{{x, y}, {x + label_layout.size.x + 32 * s, y + 32 * s}};
  fill_rect(list, button, white, CornerRadii::all(std::round(16 * s)));
  draw_text(list, label_layout,
            {button.min.x + 16 * s, button.center().y - label_layout.size.y / 2}, label.color);
  return card.clicked;
}

// Draws the four rows and returns the click among them. Should two rows report one in the same
// frame, the lower row wins, as note overwrites the earlier value.
AccountClick general_rows(const App& app, WindowControl& window, float width) {
  const Lang lang = app.lang;
  AccountClick clicked = AccountClick::None;
  auto note = [&](const Response& row, AccountClick click) {
    if (row.clicked) {
      clicked = click;
    }
  };
  note(link_row(window, "ticket", i18n::tr(lang, "settings_redeem_code"), width, std::nullopt,
                Tone::Accent, row_trailing::Chevron{}),
       AccountClick::Redeem);
  // This string has to outlive the link_row call below, which gets a view into it. Without a
  // referral record the row shows no value.
  std::optional<std::string> invited;
  if (app.referral) {
    invited = i18n::format_args_i18n(i18n::tr(lang, "referral_invited"),
                                     {std::to_string(app.referral->invited)});
  }
  note(link_row(window, "gift", i18n::tr(lang, "settings_referral"), width,
                invited ? std::optional<std::string_view>(*invited) : std::nullopt, Tone::Accent,
                row_trailing::Icon{"copy"}),
       AccountClick::Referral);
  note(link_row(window, "globe", i18n::tr(lang, "settings_website"), width, website_host(),
                Tone::Accent, row_trailing::Icon{"external-link"}),
       AccountClick::Website);
  note(link_row(window, "log-out", i18n::tr(lang, "sign_out"), width, std::nullopt, Tone::Danger,
                row_trailing::Empty{}),
       AccountClick::SignOut);
  return clicked;
}

// Carries out the click of the frame. None does nothing, so the caller need not check for it.
void act(App& app, AccountClick click) {
  switch (click) {
    case AccountClick::None:
      break;
    case AccountClick::Update:
      // The dereference relies on account_body, which sets Update only inside its check that
      // app.update holds a value.
      app.open_url(update_page(*app.update));
      break;
    case AccountClick::Plan:
      app.open_screen(screen::Payment{});
      break;
    case AccountClick::Redeem:
      app.open_screen(screen::Redeem{});
      break;
    case AccountClick::Referral:
      // With no referral record yet, the click asks the backend for it and copies nothing; a click
      // once the record is there copies the link.
      if (app.referral) {
        ImGui::SetClipboardText(app.referral->link.c_str());
        app.toast(i18n::tr(app.lang, "referral_link_copied"));
      } else {
        app.send(qn::backend::command::LoadReferrals{});
      }
      break;
    case AccountClick::Website:
      app.open_url(website_page());
      break;
    case AccountClick::SignOut:
      app.sign_out();
      break;
  }
}

// Draws the tab from top to bottom and collects at most one click on the way. A later part
// overrides an earlier one: general rows before the plan card, the plan card before the update
// row.
void account_body(const TabFrameArgs& args) {
  App& app = args.app;
  const float s = UI_SCALE;
  const float width = tab_body_width(args);
  TextSpec title =
      plain_text(i18n::tr(args.lang, "account_title"), Family::Jk800, 26 * s, args.palette.text);
  title.letter_spacing = -0.02F * title.size;
  text_label(title);
  space(16 * s);
  profile_card(app, width);
  space(16 * s);
  AccountClick clicked = AccountClick::None;
  if (app.update) {
    if (update_row(app, *app.update, width)) {
      clicked = AccountClick::Update;
    }
    space(16 * s);
  }
  if (plan_card(app, width)) {
    clicked = AccountClick::Plan;
  }
  space(16 * s);
  space(6 * s);
  text_label(caption(i18n::tr(args.lang, "section_general")));
  space(2);
  // None must not be stored here, or it would erase a click on the update row or the plan card.
  if (const AccountClick row = general_rows(app, args.window, width); row != AccountClick::None) {
    clicked = row;
  }
  // Comes last because signing out or opening a screen can change the records that the rows above
  // read while drawing.
  act(app, clicked);
}

}  // namespace

// tab_frame sets the margins and calls account_body once with the width, language and palette.
void show_account_screen(App& app, WindowControl& window) { tab_frame(app, window, account_body); }

}  // namespace quorvanet::gui
