// The Route screen: split routing or all traffic through the tunnel, and the home
// country on the split card. The split card's home-country row is a click region of
// its own over the card: the card lets later items take the pointer from it.

#include "gui/screens/route/route_screen.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "backend/home_country.hpp"
#include "base/upper_case.hpp"
#include "gui/screens/inset_column.hpp"
#include "gui/screens/screen_text.hpp"
#include "gui/shell/content.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/text/text_draw.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/buttons.hpp"
#include "gui/widgets/image.hpp"
#include "gui/widgets/sense.hpp"
#include "gui/widgets/text_widgets.hpp"
#include "i18n/countries.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

// The fixed parts of one card. `split` is the value of bypass_enabled the card stands for: it
// decides which card looks selected, and it also adds the badge and the home-country row. The keys
// are translated when the card is drawn, so a language change needs no new card.
struct OptionCard {
  std::string_view id;
  std::string_view icon;
  std::string_view title_key;
  std::string_view description_key;
  bool split;
};

constexpr OptionCard split_card{"route-split", "split2", "route_split_title", "route_split_desc",
                                true};
constexpr OptionCard all_card{"route-all", "globe", "route_all_title", "route_all_desc", false};

// The card's region: later items (the home-country row) may take the pointer.
Response card_region(std::string_view id, ImVec2 size) {
  // ImGui wants a null-terminated id, which a string_view does not promise, hence the copy.
  const std::string name(id);
  // Taken before the button, because the button moves the cursor on.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  Response response;
  response.clicked = ImGui::InvisibleButton(name.c_str(), size, ImGuiButtonFlags_AllowItemOverlap);
  // Together with the flag above, this lets an item submitted later over the same area take hover
  // and clicks from the card. Without it the home-country row would never react.
  ImGui::SetItemAllowOverlap();
  response.hovered = ImGui::IsItemHovered();
  response.rect = {at, {at.x + size.x, at.y + size.y}};
  if (ItemRects& rects = item_rects_for_test(); rects.enabled) {
    rects.record(id, response.rect);
  }
  return response;
}

// Draws the pill centred on the card's top edge, half of it above the card. `left` and `top` are
// the card's corner, so the caller has to leave at least 10 × s of room above it.
void paint_badge(ImDrawList& list, const App& app, float left, float top) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  TextSpec label = plain_text(qn::to_upper(i18n::tr(app.lang, "route_recommended")), Family::Jk800,
                              10 * s, white);
  // Set before layout_job, because the pill's width comes from the measured text including its
  // spacing.
  label.letter_spacing = 0.06F * label.size;
  const TextLayout layout = label.layout_job();
  const float x0 = left + 18 * s;
  // The 36 is 26 before the text and 10 after it. The star is 11 wide and centred at 15.5, so it
  // spans 10 to 21 and leaves 5 before the text.
  const Rect pill{{x0, top - 10 * s}, {x0 + layout.size.x + 36 * s, top + 10 * s}};
  const CornerRadii radii = CornerRadii::all(std::round(10 * s));
  // The glow is painted before the pill so that it stays behind it. Its blur is capped at 255,
  // which the truncated 32 × s would pass from s = 8 on.
  fill_rect(list, pill.translated({0, std::trunc(12 * s)}), p.accent_glow, radii,
            std::min(std::trunc(32 * s), 255.0F));
  fill_rect(list, pill, p.accent, radii);
  icon(list, "star-fill", square_at({x0 + 15.5F * s, top}, 11 * s), white);
  draw_text(list, layout, {x0 + 26 * s, top - layout.size.y / 2}, white);
}

// Lays the row out from both ends: the flag tile at the left, the change button at the right with
// the width its translated label needs, and the caption and name in what remains between them.
// `on` tells whether the split card is selected; an unselected row keeps its layout and takes
// muted colours.
void paint_home_row(ImDrawList& list, const App& app, const Rect& row, bool on, bool hovered) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  const float cy = row.center().y;
  const CornerRadii row_radii = CornerRadii::all(std::round(14 * s));
  fill_rect(list, row, on ? p.surface : p.fill_subtle, row_radii);
  record_card_for_test(row);
  const Color border = on ? (hovered ? p.accent_soft : p.accent_tint_strong)
                          : (hovered ? p.border_strong : p.divider);
  stroke_rect_inside(list, row, border, row_radii, 1);

  // The same resolution pick_home_country compares against, so the row shows the country that a
  // new pick is measured by.
  const std::string home = qn::backend::home_country(app.config.home_country, app.environment());
  const Rect tile{{row.min.x + 10 * s, cy - 16 * s}, {row.min.x + 42 * s, cy + 16 * s}};
  const CornerRadii tile_radii = CornerRadii::all(std::round(10 * s));
  fill_rect(list, tile, p.surface, tile_radii);
  stroke_rect_inside(list, tile, p.divider, tile_radii, 1);
  flag(list, home, tile.center(), 22 * s);
  // Fades the flag by painting a partly transparent surface colour over it, so it has to come
  // after the flag.
  if (!on) {
    fill_rect(list, tile, times_each_channel(p.surface, 0.55F), tile_radii);
  }

  const Color foreground = on ? p.accent : p.text_muted;
  const TextLayout change =
      plain_text(i18n::tr(app.lang, "route_change"), Family::Jk700, 12.5F * s, foreground)
          .layout_job();
  // The 39 is made of 10 before the label, 12 from the label to the chevron's centre, 7 for half
  // of the chevron and 10 after it. A label 50 wide at s = 1 gives a button 89 wide.
  const Rect button{{row.max.x - 10 * s - change.size.x - 39 * s, cy - 15 * s},
                    {row.max.x - 10 * s, cy + 15 * s}};
  fill_rect(list, button, on ? p.accent_wash : p.fill_muted, CornerRadii::all(std::round(15 * s)));
  draw_text(list, change, {button.min.x + 10 * s, cy - change.size.y / 2}, foreground);
  icon(list, "chevron-down",
       square_at({button.min.x + 10 * s + change.size.x + 12 * s, cy}, 14 * s), foreground);

  // The tile ends 42 × s into the row, so the text starts at 54 × s. The name may run until 10 × s
  // before the button, but its width never falls below 40 × s, however long the button's label is.
  const float x = tile.max.x + 12 * s;
  TextSpec caption_text =
      plain_text(qn::to_upper(i18n::tr(app.lang, "route_mode_home_country_label")), Family::Jk700,
                 10.5F * s, p.text_faint);
  caption_text.letter_spacing = 0.08F * caption_text.size;
  TextSpec name = plain_text(i18n::country_name(home, app.lang), Family::Jk800, 15 * s,
                             on ? p.text : p.text_muted);
  name.letter_spacing = -0.01F * name.size;
  // One line in the fixed-height row: a long name ends in "…".
  name.wrap_width = std::max({button.min.x - 10 * s - x, 40 * s, 10 * s});
  name.single_line = true;
  const TextLayout caption_layout = caption_text.layout_job();
  const TextLayout name_layout = name.layout_job();
  // Centres caption and name as one block with 2 pixels between them, so the pair stays in the
  // middle whatever height the fonts give.
  const float top = cy - (caption_layout.size.y + 2 + name_layout.size.y) / 2;
  draw_text(list, caption_layout, {x, top}, caption_text.color);
  draw_text(list, name_layout, {x, top + caption_layout.size.y + 2}, name.color);
}

// One option card; what was clicked on it this frame.
RouteClick option_card(const App& app, const OptionCard& card, float width) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  const Lang lang = app.lang;
  // The 96 is 18 of left padding, 46 for the icon tile, 14 of gap and 18 of right padding. The
  // texts are laid out before anything is sensed or painted, because the card's height depends on
  // how they wrap.
  const float wrap = std::max(width - 96 * s, 10 * s);
  TextSpec title = plain_text(i18n::tr(lang, card.title_key), Family::Jk800, 16 * s, p.text);
  title.line_height = std::round(1.25F * title.size);
  title.letter_spacing = -0.01F * title.size;
  title.wrap_width = wrap;
  TextSpec description =
      plain_text(i18n::tr(lang, card.description_key), Family::Jk400, 13 * s, p.text_muted);
  description.line_height = std::round(1.5F * description.size);
  description.wrap_width = wrap;
  const TextLayout title_layout = title.layout_job();
  const TextLayout description_layout = description.layout_job();
  // Short texts still leave room for the 46 × s icon tile.
  const float text_block =
      std::max(46 * s, title_layout.size.y + 6 * s + description_layout.size.y);
  // 36 is the padding above and below. The split card adds a 14 gap and the 52 home row: at s = 1
  // with a text block of 46, the plain card is 82 high and the split card 148.
  const float height = 36 * s + text_block + (card.split ? 14 * s + 52 * s : 0);

  const Response region = card_region(card.id, {width, height});
  const Rect& r = region.rect;
  const bool selected = app.config.bypass_enabled == card.split;
  RouteClick click;
  click.card = region.clicked;

  // Stays empty for the plain card. Painting below reads it under the same card.split test that
  // fills it here.
  std::optional<Rect> row;
  Response row_response;
  if (card.split) {
    const float row_top = r.min.y + 18 * s + text_block + 14 * s;
    row = Rect{{r.min.x + 18 * s, row_top}, {r.max.x - 18 * s, row_top + 52 * s}};
    // The row lies inside space the card has already taken. The cursor is put back afterwards so
    // that the next card follows this one and not the row. The row must be submitted after the
    // card's region, since only a later item can take the pointer from it.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(row->min);
    row_response = sense("route-home-row", {row->width(), row->height()}, Sense::Click);
    ImGui::SetCursorScreenPos(after);
    click.home_row = row_response.clicked;
  }
  if (region.hovered || row_response.hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }

  // Painting waits until both regions are sensed, because fills and borders depend on their hover
  // state. From here on the order is back to front: halo, card, border, tile, texts, then badge
  // and home row.
  ImDrawList& list = *ImGui::GetWindowDrawList();
  if (selected) {
    // The halo reaches 4 × s past the card on each side, and its radius of 24 is the card's 20
    // plus those 4, so the rim keeps an even width around the corners.
    const Rect halo{{r.min.x - 4 * s, r.min.y - 4 * s}, {r.max.x + 4 * s, r.max.y + 4 * s}};
    fill_rect(list, halo, p.accent_tint, CornerRadii::all(std::round(24 * s)));
  }
  const CornerRadii radii = CornerRadii::all(std::round(20 * s));
  fill_rect(list, r, selected ? p.accent_wash : p.surface, radii);
  // While the pointer is on the home row the row alone shows the hover border.
  const bool card_hovered = region.hovered && !row_response.hovered;
  stroke_rect_inside(list, r, selected ? p.accent : (card_hovered ? p.border_strong : p.border),
                     radii, 1.5F);
  const Rect tile{{r.min.x + 18 * s, r.min.y + 18 * s}, {r.min.x + 64 * s, r.min.y + 64 * s}};
  fill_rect(list, tile, selected ? p.accent : p.accent_tint, CornerRadii::all(std::round(13 * s)));
  icon(list, card.icon, square_at(tile.center(), 24 * s), selected ? white : p.accent);
  const float text_x = tile.max.x + 14 * s;
  draw_text(list, title_layout, {text_x, r.min.y + 18 * s}, title.color);
  draw_text(list, description_layout, {text_x, r.min.y + 18 * s + title_layout.size.y + 6 * s},
            description.color);
  if (card.split) {
    paint_badge(list, app, r.min.x, r.min.y);
    paint_home_row(list, app, *row, selected, row_response.hovered);
  }
  return click;
}

}  // namespace

RouteClicks route_body(App& app, float width) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  // Takes off the two 24 × s side margins here, so callers pass the full width and not that of the
  // inset column.
  const float column = width - 48 * s;
  const Lang lang = app.lang;
  TextSpec eyebrow =
      plain_text(qn::to_upper(i18n::tr(lang, "route_eyebrow")), Family::Jk700, 11 * s, p.accent);
  eyebrow.letter_spacing = 0.14F * eyebrow.size;
  text_label(eyebrow);
  space(8 * s);
  TextSpec title = plain_text(i18n::tr(lang, "route_title"), Family::Jk800, 27 * s, p.text);
  title.line_height = std::round(1.15F * title.size);
  title.letter_spacing = -0.02F * title.size;
  title.wrap_width = std::max(column, 10 * s);
  text_label(title);
  space(10 * s);
  TextSpec description =
      plain_text(i18n::tr(lang, "route_desc"), Family::Jk400, 14.5F * s, p.text_muted);
  description.line_height = std::round(1.5F * description.size);
  description.wrap_width = std::max(column, 10 * s);
  text_label(description);
  space(24 * s);
  text_label(caption(i18n::tr(lang, "route_mode_label")));
  space(10 * s);

  // Clicks are collected while both cards are drawn and applied afterwards, so the two cards never
  // show different modes within one frame.
  RouteClicks clicks;
  space(10 * s);  // the split card's badge stands above it
  clicks.split = option_card(app, split_card, column);
  space(14 * s);
  clicks.all = option_card(app, all_card, column);
  // The last click of the frame wins; the row stands on the split card.
  if (clicks.all.card) {
    app.choose_routing_mode(false, false);
  } else if (clicks.split.card || clicks.split.home_row) {
    // A click on the row also selects split routing, even if the other mode was active, and then
    // starts the country picker.
    app.choose_routing_mode(true, clicks.split.home_row);
  }
  return clicks;
}

void route_body_frame(App& app, WindowControl&) {
  const float s = UI_SCALE;
  // Read before the inset column exists, because route_body subtracts the side margins itself;
  // reading it later could take them off twice.
  const float width = ImGui::GetContentRegionAvail().x;
  const InsetColumn column(std::round(24 * s), std::round(24 * s), std::round(32 * s),
                           std::round(16 * s));
  route_body(app, width);
}

void route_footer_frame(App& app, WindowControl& window) {
  const float s = UI_SCALE;
  const InsetColumn column(std::round(24 * s), std::round(24 * s), std::round(14 * s),
                           std::round(16 * s));
  if (primary_button(window, i18n::tr(app.lang, "route_continue"), std::nullopt, "arrow-right",
                     true, false)
          .clicked) {
    // There is nothing to save here: the mode was stored when its card was clicked.
    app.open_screen(screen::Settings{});
  }
}

}  // namespace quorvanet::gui
