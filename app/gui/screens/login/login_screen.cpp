// The sign-in card: e-mail and password, a new account, or a pairing code, and the
// browser sign-in. The screen only validates and posts; the back end's answers come
// back into the LoginForm through the event handler.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "base/text.hpp"
#include "gui/screens/login/login_form.hpp"
#include "gui/screens/screen_text.hpp"
#include "gui/shell/content.hpp"
#include "gui/text/paint_text.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/buttons.hpp"
#include "gui/widgets/child_area.hpp"
#include "gui/widgets/image.hpp"
#include "gui/widgets/scroll_area.hpp"
#include "gui/widgets/sense.hpp"
#include "gui/widgets/text_field.hpp"
#include "gui/widgets/text_widgets.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

// Taken off both sides, so a card 448 wide leaves a column of 400.
constexpr float side_margin = 24;
constexpr std::string_view email_hint = "name@example.com";
constexpr std::string_view password_hint = "••••••••";
constexpr std::string_view code_hint = "ABCD2345";

struct Gaps {
  float g1;
  float g2;
  float g3;
};

// g1 separates fields and neighbouring buttons, g2 comes before the main button, and g3 surrounds
// the divider and is the least space before the bottom link.
Gaps gaps_of(bool is_short) { return is_short ? Gaps{10, 16, 14} : Gaps{12, 20, 24}; }

TextSpec login_text(std::string_view text, Weight weight, float size, Color color,
                    std::optional<float> wrap = std::nullopt) {
  return {std::string(text), family_of(weight), size, color, wrap, std::nullopt, 0, false,
          TextAlign::Left};
}

// An image in a square of layout room at the cursor.
Rect image_square(std::string_view name, float side) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const Rect rect{at, {at.x + side, at.y + side}};
  // Only the dummy takes layout room. The icon goes straight to the draw list and does not move
  // the cursor.
  ImGui::Dummy({side, side});
  icon(*ImGui::GetWindowDrawList(), name, rect, Color::opaque(0xFFFFFF));
  return rect;
}

// A tall card stacks logo, heading and subtitle. A short one saves height by putting the heading
// beside a smaller logo, and shows the subtitle only if the caller asks for it.
void login_header(bool is_short, std::string_view title, std::string_view subtitle, float w,
                  bool show_subtitle_when_short) {
  const Palette& p = current_palette();
  const float wrap = std::max(10.0F, w);
  if (!is_short) {
    image_square("brand", 56);
    space(32);
    TextSpec heading = login_text(title, Weight::ExtraBold, 30, p.text, wrap);
    heading.letter_spacing = -0.75F;
    heading.line_height = 33;
    text_label(heading);
    space(8);
    text_label(login_text(subtitle, Weight::Regular, 15, p.text_muted, wrap));
    space(28);
    return;
  }
  const Rect row = image_square("brand", 40);
  TextSpec heading = login_text(title, Weight::ExtraBold, 26, p.text);
  heading.letter_spacing = -0.65F;
  // The heading starts 14 right of the 40-wide logo. It is painted rather than laid out, so the
  // logo alone sets the row's height, and it has no wrap width.
  paint_text(*ImGui::GetWindowDrawList(), heading, {AnchorAlign::Start, AnchorAlign::Center},
             {row.min.x + 54, row.center().y});
  if (show_subtitle_when_short) {
    space(10);
    text_label(login_text(subtitle, Weight::Regular, 14, p.text_muted, wrap));
  }
  space(18);
}

void field_label(Color color, std::string_view text) {
  TextSpec spec = login_text(text, Weight::Bold, 12, color);
  spec.letter_spacing = 0.24F;
  text_label(spec);
  space(6);
}

TextFieldSpec field_spec(std::string_view hint) {
  TextFieldSpec spec;
  spec.hint = hint;
  spec.height = 46;
  spec.radius = 12;
  spec.font_size = 15;
  spec.left_margin = 14;
  return spec;
}

// Normalises the code in the input's own buffer as it is typed or pasted.
int pairing_code_filter(ImGuiInputTextCallbackData* data) {
  // ImGui calls this for each character before it enters the buffer. Returning 1 drops the
  // character, and a changed EventChar is inserted in place of the typed one.
  if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
    const ImWchar c = data->EventChar;
    if (c >= 'a' && c <= 'z') {
      data->EventChar = static_cast<ImWchar>(c - 'a' + 'A');
      return 0;
    }
    const bool kept = c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
    return kept ? 0 : 1;
  }
  // A fixed 13-byte buffer would refuse a longer paste whole; cut it instead.
  const auto limit = static_cast<int>(pairing_code_length);
  // Sixteen characters lose the four from offset 12 on. This works on ImGui's own buffer, because
  // the active input would not pick up a change made only to the form's string.
  if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit && data->BufTextLen > limit) {
    data->DeleteChars(limit, data->BufTextLen - limit);
  }
  return 0;
}

// Takes no room without an error, so a new message makes the column taller and can push it into
// scrolling in login_frame.
void error_text(const LoginForm& form, float w) {
  if (form.error) {
    space(10);
    text_label(login_text(*form.error, Weight::SemiBold, 13, current_palette().danger,
                          std::max(10.0F, w)));
  }
}

Response large_button(std::string_view label, ButtonStyle style, bool enabled,
                      std::optional<std::string_view> icon_name = std::nullopt) {
  return button(label, style, ButtonSize::Large, icon_name, true, enabled);
}

// "or" between two hairlines.
void divider_row(std::string_view text, float w) {
  const Palette& p = current_palette();
  const Response row = sense("login-divider", {w, 16}, Sense::Hover);
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const ImVec2 c = row.rect.center();
  // The label is painted first because its measured rectangle says where the hairlines stop, 10
  // short of it on each side. They so adapt to the length of the translation.
  const Rect label = paint_text(list, login_text(text, Weight::Regular, 12, p.text_faint),
                                {AnchorAlign::Center, AnchorAlign::Center}, c);
  draw_line(list, {row.rect.min.x, c.y}, {label.min.x - 10, c.y}, p.border, 1);
  draw_line(list, {label.max.x + 10, c.y}, {row.rect.max.x, c.y}, p.border, 1);
}

// The whole row reacts to the click, not just the coloured link text. Prompt and link are two
// texts because their weight and colour differ.
bool login_switch_link(WindowControl& window, std::optional<std::string_view> prompt,
                       std::string_view link, float w) {
  const Palette& p = current_palette();
  const Response row = sense("login-switch", {w, 18}, Sense::Click);
  if (row.hovered) {
    window.set_cursor(PointerShape::PointingHand);
  }
  const TextSpec prompt_spec = login_text(prompt ? std::string(*prompt) + " " : std::string(),
                                          Weight::Regular, 13, p.text_muted);
  const TextSpec link_spec = login_text(link, Weight::Bold, 13, p.accent);
  const float prompt_width = prompt ? prompt_spec.layout_job().size.x : 0;
  // Both texts are centred as one run: a prompt of 100 and a link of 60 start 80 left of the
  // centre.
  const float left = row.rect.center().x - (prompt_width + link_spec.layout_job().size.x) / 2;
  const float cy = row.rect.center().y;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  if (prompt) {
    paint_text(list, prompt_spec, {AnchorAlign::Start, AnchorAlign::Center}, {left, cy});
  }
  paint_text(list, link_spec, {AnchorAlign::Start, AnchorAlign::Center}, {left + prompt_width, cy});
  return row.clicked;
}

// The form stores the mode as two flags rather than as this enum; switch_mode translates, and
// code_mode is the flag login_body looks at first.
enum class Mode { SignIn, Register, Code };

// One frame of the card's column; a mode switch waits until the column is drawn.
struct Column {
  // References, so the column must not outlive the frame that built it.
  App& app;
  WindowControl& window;
  float w;
  float h;
  float top;  // the column's first cursor y
  bool narrow;
  bool is_short;
  // Set by a click while drawing and applied by login_body at the end. Switching at once would
  // change the form's flags under controls that are still being drawn.
  std::optional<Mode> next;

  std::string_view tr(std::string_view key) const { return i18n::tr(app.lang, key); }

  // Before the bottom link: G3, or in a narrow card what puts the link 20 above the
  // card's inner bottom.
  void gap_before_link() const {
    const float g3 = gaps_of(is_short).g3;
    float height = g3;
    if (narrow) {
      const float used = ImGui::GetCursorPosY() - top;
      // 38 is the link's own 18 plus the 20 below it. With h = 600 and 500 used the gap is 62,
      // while a nearly full column falls back to G3. The result is rounded to 1/32.
      height = std::round(std::max(g3, h - used - 38) * 32) / 32;
    }
    space(height);
  }
};

// Draws sign-in and registration with the same code. Submits are collected while the fields are
// drawn and acted on only at the button, so by then the form holds this frame's edits from all its
// fields.
void password_modes(Column& col) {
  LoginForm& form = col.app.login;
  const Palette& p = current_palette();
  const Gaps g = gaps_of(col.is_short);
  const float w = col.w;
  const bool registering = form.register_mode;
  if (registering) {
    login_header(col.is_short, col.tr("create_account"), col.tr("register_subtitle"), w, false);
  } else {
    login_header(col.is_short, col.tr("sign_in"), col.tr("login_subtitle"), w, false);
  }
  field_label(p.text_tertiary, col.tr("email"));
  const Response email = text_field("login-email", form.email, field_spec(email_hint), w);
  space(g.g1);
  field_label(p.text_tertiary, col.tr("password"));
  TextFieldSpec secret = field_spec(password_hint);
  secret.password = true;
  const Response password = text_field("login-password", form.password, secret, w);
  // When registering, a submit from the e-mail field is ignored, as the fields below it are still
  // to be filled in.
  bool entered = submitted(password) || (!registering && submitted(email));
  if (registering) {
    space(g.g1);
    field_label(p.text_tertiary, col.tr("confirm_password"));
    // `|=` always evaluates its right side. With `||` the confirmation field would not be drawn in
    // a frame where the password field had already submitted.
    entered |= submitted(text_field("login-confirm", form.confirm_password, secret, w));
  }
  // Editing only the confirmation keeps the message.
  if (email.changed || password.changed) {
    form.error.reset();
  } else {
    error_text(form, w);
  }

  space(g.g2);
  const std::string_view label = form.busy     ? col.tr("loading")
                                 : registering ? col.tr("sign_up")
                                               : col.tr("sign_in");
  const bool clicked = large_button(label, ButtonStyle::Primary, !form.busy).clicked;
  // The disabled button stops clicks only, so the busy check is repeated here for a submit from a
  // field.
  if ((clicked || entered) && !form.busy) {
    submit_sign_in(col.app);
  }
  if (!registering) {
    space(g.g1);
    if (large_button(col.tr("sign_up_button"), ButtonStyle::Secondary, !form.busy).clicked) {
      col.next = Mode::Register;
    }
    space(g.g1);
    if (large_button(col.tr("have_code_button"), ButtonStyle::Secondary, !form.busy).clicked) {
      col.next = Mode::Code;
    }
  }

  space(g.g3);
  divider_row(col.tr("or"), w);
  space(g.g3);
  const std::string_view google =
      form.google_waiting ? col.tr("google_waiting") : col.tr("continue_google");
  // Stays enabled even while waiting, because the second press is what cancels the browser
  // sign-in.
  if (large_button(google, ButtonStyle::Secondary, true, "google").clicked) {
    press_google(col.app);
  }
  if (registering) {
    col.gap_before_link();
    // Also while busy: the way back never waits for the request.
    if (login_switch_link(col.window, col.tr("have_account"), col.tr("sign_in"), w)) {
      col.next = Mode::SignIn;
    }
  }
}

// Draws the pairing-code form. Unlike the password form it shows the subtitle on a short card too,
// since that text explains the code.
void code_mode(Column& col) {
  LoginForm& form = col.app.login;
  const Palette& p = current_palette();
  const float w = col.w;
  login_header(col.is_short, col.tr("code_login_title"), col.tr("sign_in_code_desc"), w, true);
  field_label(p.text_tertiary, col.tr("code_label"));
  TextFieldSpec spec = field_spec(code_hint);
  spec.monospace = true;
  spec.filter = pairing_code_filter;
  const Response field = text_field("login-code", form.code, spec, w);
  if (field.changed) {
    // The filter works inside the input's buffer; this brings the stored string to the same normal
    // form, whatever the way the text came in.
    form.code = normalize_pairing_code(form.code);
    form.error.reset();
  }
  error_text(form, w);

  space(gaps_of(col.is_short).g2);
  // One condition guards both the click and the submit from the field, so a blank code or a second
  // request is not posted.
  const bool enabled = !form.busy && !qn::trim_white_space(form.code).empty();
  const std::string_view label = form.busy ? col.tr("loading") : col.tr("sign_in");
  const bool clicked = large_button(label, ButtonStyle::Primary, enabled).clicked;
  if ((clicked || submitted(field)) && enabled) {
    submit_pairing_code(col.app);
  }
  col.gap_before_link();
  // The link comes first in the condition so that it is drawn while busy as well; only its click
  // is ignored then.
  if (login_switch_link(col.window, std::nullopt, col.tr("code_back"), w) && !form.busy) {
    col.next = Mode::SignIn;
  }
}

// Register and Code each set one flag and rely on the other being false, which holds because both
// are offered only by the plain sign-in form. A new path between them would have to clear the
// other flag. The typed texts survive a switch, the error does not.
void switch_mode(LoginForm& form, Mode mode) {
  switch (mode) {
    case Mode::SignIn:
      form.register_mode = false;
      form.code_mode = false;
      break;
    case Mode::Register:
      form.register_mode = true;
      break;
    case Mode::Code:
      form.code_mode = true;
      break;
  }
  form.error.reset();
}

void login_body(float w, float h, App& app, WindowControl& window, bool narrow, bool is_short) {
  // The cursor is read before anything is drawn, as gap_before_link measures the used height from
  // it.
  Column col{app, window, w, h, ImGui::GetCursorPosY(), narrow, is_short, std::nullopt};
  if (app.login.code_mode) {
    code_mode(col);
  } else {
    password_modes(col);
  }
  // The new mode shows from the next frame on; this one is already drawn in the old mode.
  if (col.next) {
    switch_mode(app.login, *col.next);
  }
}

}  // namespace

// Draws the form inside the card and returns the height the card would need to show it without
// scrolling, margins included. The caller's card may be lower than that.
float login_frame(App& app, WindowControl& window, const Rect& card, float top_margin,
                  float bottom_margin, bool narrow, bool is_short) {
  const float w = card.width() - 2 * side_margin;
  const float h = card.height() - top_margin - bottom_margin;
  // A window of the column's width: full-width buttons take exactly W.
  const ImVec2 origin{card.min.x + side_margin, card.min.y + top_margin};
  // A card lower than its two margins gives a negative h; the floor of 1 keeps the rectangle from
  // turning upside down.
  const Rect column_rect{origin, {origin.x + w, origin.y + std::max(h, 1.0F)}};
  // Content taller than the card (a short window, an error line) scrolls in the
  // column, so that every control can be seen and clicked; what fits stays still.
  ImGuiStorage& memory = *ImGui::GetStateStorage();
  // Whether the content fits is known only after drawing it, so the answer is kept in ImGui's
  // window storage for the next frame. The ID must be computed here, outside the child areas, to
  // stay the same in both modes.
  const ImGuiID overflow_id = ImGui::GetID("##login-overflows");
  const bool scrolls = memory.GetBool(overflow_id, false);
  float used = 0;
  {
    // Exactly one of the two is filled. Their destructors close the area at the end of this block,
    // so the clip rectangle has to be popped and the height read before that.
    std::optional<ChildArea> still;
    std::optional<ScrollArea> scrolled;
    if (scrolls) {
      scrolled.emplace("login-scroll", column_rect);
    } else {
      still.emplace("login", column_rect);
    }
    // Glows and outline fringes reach past the column, not past the card; a scrolled
    // column ends at its own top and bottom.
    ImGui::PushClipRect(scrolls ? ImVec2{card.min.x, column_rect.min.y} : card.min,
                        scrolls ? ImVec2{card.max.x, column_rect.max.y} : card.max, false);
    login_body(w, h, app, window, narrow, is_short);
    ImGui::PopClipRect();
    // A plain child's cursor ends where its content ends; for the scrolling one the scroll area
    // reports the full content height.
    used = scrolls ? ScrollArea::content_height() : ImGui::GetCursorPosY();
  }
  // Half a unit of tolerance stops rounding from switching the mode: with h = 600, a height of
  // 600.3 still counts as fitting. A change asks for another frame, as this one was drawn in the
  // wrong mode and no input may follow.
  if (const bool overflows = used > h + 0.5F; overflows != scrolls) {
    memory.SetBool(overflow_id, overflows);
    window.request_redraw();
  }
  return top_margin + used + bottom_margin;
}

}  // namespace quorvanet::gui
