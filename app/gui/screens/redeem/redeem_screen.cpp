/*
 * Draws the Redeem screen: a header with a back button, the ticket beside its description, the
 * code field with its error, and the footer button. Body and footer work on the same app.redeem,
 * so text typed in the body decides whether the footer button is enabled. Submitting from the
 * field and clicking the button both end in submit_redeem_code, which ignores blank text and a
 * second request while one is running.
 */
#include "gui/screens/redeem/redeem_screen.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "gui/screens/redeem/redeem_form.hpp"
#include "gui/screens/screen_parts.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/text/paint_text.hpp"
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

// The ticket square in the brand gradient with the description beside it.
void redeem_intro(const App& app, float width) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  ImDrawList& list = *ImGui::GetWindowDrawList();
  // Reserves 64 × s of height for a 52 × s square, which leaves 12 × s of room under it.
  const Rect block = sense("redeem-intro", {width, 64 * s}, Sense::Hover).rect;
  const Rect square{block.min, {block.min.x + 52 * s, block.min.y + 52 * s}};
  fill_rect(list, square.translated({0, 12 * s}), p.accent_glow, CornerRadii::all(16 * s), 32 * s);
  paint_brand_gradient(list, square, CornerRadii::all(16 * s));
  const ImVec2 c = square.center();
  const float side = 26 * s;
  icon(list, "ticket", {{c.x - side / 2, c.y - side / 2}, {c.x + side / 2, c.y + side / 2}}, white);
  // 68 is the square's 52 plus the 16 gap before the text. The floor of 10 keeps the wrap width
  // positive in a very narrow column.
  TextSpec desc = text_spec(std::string(i18n::tr(app.lang, "redeem_desc")), Weight::Regular, 14,
                            p.text_muted, std::max(10.0F, width - 68 * s));
  desc.line_height = std::round(1.5F * desc.size);
  paint_text(list, desc, {AnchorAlign::Start, AnchorAlign::Center}, {square.max.x + 16 * s, c.y});
}

void redeem_body(App& app, float width) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  const bool back = back_header(i18n::tr(app.lang, "redeem_title"), 20 * s);
  gap(18);
  redeem_intro(app, width);
  gap(8);
  TextFieldSpec field;
  field.hint = i18n::tr(app.lang, "redeem_placeholder");
  field.height = 46 * s;
  field.radius = 12 * s;
  field.font_size = 15 * s;
  field.left_margin = 14 * s;
  field.monospace = true;
  field.error = app.redeem.redeem_error.has_value();
  const Response typed = text_field("redeem-code", app.redeem.redeem_code, field, width);
  // An edit drops the old error before the check below, so its text disappears in this frame. The
  // field was given its error flag earlier and loses it on the next frame.
  if (typed.changed) {
    app.redeem.redeem_error.reset();
  }
  if (app.redeem.redeem_error) {
    gap(8);
    text_label(text_spec(*app.redeem.redeem_error, Weight::SemiBold, 12.5F, p.danger,
                         std::max(10.0F, width)));
  }
  if (submitted(typed)) {
    app.submit_redeem_code();
  }
  // Handled after the last widget, so the body is laid out completely before the screen changes.
  if (back) {
    app.open_screen(screen::Payment{});
  }
}

}  // namespace

void redeem_body_frame(App& app, WindowControl&) {
  inset_frame({20, 20, 16, 24}, [&] { redeem_body(app, ImGui::GetContentRegionAvail().x); });
}

void redeem_footer_frame(App& app, WindowControl& window) {
  inset_frame({20, 20, 14, 14}, [&] {
    const bool clicked =
        primary_button(window, i18n::tr(app.lang, "redeem_submit"), "check", std::nullopt,
                       can_submit_redeem(app.redeem), app.redeem.redeem_submitting)
            .clicked;
    if (clicked) {
      app.submit_redeem_code();
    }
  });
}

}  // namespace quorvanet::gui
