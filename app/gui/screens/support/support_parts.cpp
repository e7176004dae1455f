/*
 * Draws the waiting block and the ticket status badge. The badge is measured and painted by
 * separate calls: a caller asks for the size, builds a rect from it where the badge should go, and
 * passes that rect back for painting. Both calls build the same text spec, so the measured width
 * fits what is painted.
 */
#include "gui/screens/support/support_parts.hpp"

#include <string>

#include "base/upper_case.hpp"
#include "gui/screens/screen_parts.hpp"
#include "gui/screens/support/ticket_look.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/text/paint_text.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/painters.hpp"
#include "gui/widgets/sense.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

TextSpec badge_text(std::string_view status, entry::Lang lang) {
  const TicketStatusLook look = ticket_status_look(status);
  TextSpec spec = text_spec(qn::to_upper(i18n::tr(lang, look.text_key)), Weight::ExtraBold, 10.5F,
                            current_palette().*look.ink);
  spec.letter_spacing = 0.04F * spec.size;
  return spec;
}

}  // namespace

void loading_block(WindowControl& window, float width) {
  const float s = UI_SCALE;
  const Rect block = sense("loading", {width, 120 * s}, Sense::Hover).rect;
  const ImVec2 c = block.center();
  paint_spinner(*ImGui::GetWindowDrawList(), window, current_palette().accent, c.x, c.y, 12 * s,
                2.5F * s);
}

ImVec2 ticket_status_layout(std::string_view status, entry::Lang lang) {
  const float s = UI_SCALE;
  // The 28 is 9 before the dot, 5 for the dot, 5 up to the text and 9 after it; the offsets in
  // ticket_status_badge must add up to the same.
  return {badge_text(status, lang).layout_job().size.x + 28 * s, 21 * s};
}

void ticket_status_badge(ImDrawList& list, const Rect& rect, std::string_view status,
                         entry::Lang lang) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  const TicketStatusLook look = ticket_status_look(status);
  fill_rect(list, rect, p.*look.fill, CornerRadii::all(rect.height() / 2));
  const float cy = rect.center().y;
  fill_circle(list, {rect.min.x + 11.5F * s, cy}, 2.5F * s, p.*look.ink);
  paint_text(list, badge_text(status, lang), {AnchorAlign::Start, AnchorAlign::Center},
             {rect.min.x + 19 * s, cy});
}

}  // namespace quorvanet::gui
