// The bypass rules screen: the user's own direct domains and IPv4 ranges, each
// kind in a card with its add field and rows. A section draws from a copy of its
// list and applies an add, then a removal, after the card is drawn.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "gui/screens/bypass/segmented_paragraph.hpp"
#include "gui/screens/inset_column.hpp"
#include "gui/screens/screen_text.hpp"
#include "gui/shell/content.hpp"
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

using Kind = App::RuleKind;

// What differs between the two kinds of rule. title, hint, empty and invalid are translation keys,
// not shown texts; id goes into widget IDs, and icon is an icon's name. The views point at string
// literals, so copies stay valid.
struct KindTexts {
  std::string_view id;
  std::string_view title;
  std::string_view hint;
  std::string_view empty;
  std::string_view invalid;
  std::string_view icon;
  bool monospace;
};

KindTexts texts_of(Kind kind) {
  if (kind == Kind::Domains) {
    return {"domains",
            "custom_rules_domains",
            "custom_rules_domains_hint",
            "custom_rules_domains_empty",
            "custom_rules_domain_invalid",
            "globe",
            false};
  }
  return {"cidrs",
          "custom_rules_cidrs",
          "custom_rules_cidrs_hint",
          "custom_rules_cidrs_empty",
          "custom_rules_cidr_invalid",
          "hash",
          true};
}

// Draws the title first, because the count's pill starts 8 × s after the title's drawn end and so
// moves with the language.
void section_header(Lang lang, const KindTexts& texts, std::size_t count, float width) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  const Response row = sense(texts.title, {width, 20 * s}, Sense::Hover);
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const float cy = row.rect.center().y;
  TextSpec title = plain_text(i18n::tr(lang, texts.title), Family::Jk800, 15 * s, p.text);
  title.letter_spacing = -0.01F * title.size;
  const Rect drawn =
      paint_text(list, title, {AnchorAlign::Start, AnchorAlign::Center}, {row.rect.min.x, cy});
  const bool any = count > 0;
  const TextLayout number =
      plain_text(std::to_string(count), Family::Jk800, 11 * s, any ? p.accent : p.text_faint)
          .layout_job();
  const float left = drawn.max.x + 8 * s;
  // The number gets at least 18 × s, plus 18 × s of padding. At s = 1 a number 7 wide gives a pill
  // of 36, one 24 wide a pill of 42.
  const Rect pill{{left, cy - 9 * s},
                  {left + std::max(number.size.x, 18 * s) + 18 * s, cy + 9 * s}};
  fill_rect(list, pill, any ? p.accent_tint : p.fill_muted, CornerRadii::all(9 * s));
  draw_text(list, number, {pill.center().x - number.size.x / 2, cy - number.size.y / 2},
            any ? p.accent : p.text_faint);
}

// Laid out once per frame by the input row, which measures it for the field's width and passes it
// on to be drawn.
TextLayout add_label(Lang lang) {
  return plain_text(i18n::tr(lang, "custom_rules_add"), Family::Jk700, 14.5F * UI_SCALE, white)
      .layout_job();
}

// The 58 is the icon's 16, its gap of 6 and 36 of padding. At s = 1 a label 30 wide gives the
// minimum of 96, one 60 wide gives 118. The input row and add_button both use this, so the field
// and button fill the row exactly.
float add_button_width(const TextLayout& label) {
  return std::max(96 * UI_SCALE, label.size.x + 58 * UI_SCALE);
}

// The Add button; true when clicked.
bool add_button(Kind kind, const TextLayout& label, bool enabled) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  const float width = add_button_width(label);
  const std::string id = std::string("bypass-add-") + std::string(texts_of(kind).id);
  // A disabled button keeps its place and size but senses hovering only.
  const Response button = sense(id, {width, 44 * s}, enabled ? Sense::Click : Sense::Hover);
  const Rect& r = button.rect;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const CornerRadii radii = CornerRadii::all(std::round(12 * s));
  if (enabled) {
    if (button.hovered) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    // The glow is painted before the button's face, which then covers its middle.
    fill_rect(list, r.translated({0, 12 * s}), p.accent_glow, radii, 32 * s);
  }
  fill_rect(list, r, enabled ? (button.hovered ? p.accent_light : p.accent) : p.divider, radii);
  const Color foreground = enabled ? white : p.text_faint;
  // Icon, gap and label are centred as one unit; the 22 × s used for the label below is this same
  // 16 + 6.
  const float content = 16 * s + 6 * s + label.size.x;
  const float x = r.center().x - content / 2;
  const float cy = r.center().y;
  icon(list, "plus", {{x, cy - 8 * s}, {x + 16 * s, cy + 8 * s}}, foreground);
  draw_text(list, label, {x + 22 * s, cy - label.size.y / 2}, foreground);
  return enabled && button.clicked;
}

// The field and the Add button; true when an add was asked for.
bool custom_rule_input_row(App& app, Kind kind, std::string& input, bool& invalid, float width) {
  const float s = UI_SCALE;
  const KindTexts texts = texts_of(kind);
  const TextFieldSpec spec{.icon = std::nullopt,
                           .hint = i18n::tr(app.lang, texts.hint),
                           .rows = 0,
                           .height = 44 * s,
                           .radius = 12 * s,
                           .font_size = 14.5F * s,
                           .left_margin = 14 * s,
                           .monospace = texts.monospace,
                           .password = false,
                           .alt_fill = true,
                           .error = invalid};
  const std::string id = std::string("bypass-in-") + std::string(texts.id);
  const float left = ImGui::GetCursorScreenPos().x;
  // The field leaves the button its whole width, also for a label longer than
  // "Add" (Russian).
  const TextLayout label = add_label(app.lang);
  // The 10 × s taken off is the gap to the button, used again when the cursor is placed.
  const Response field = text_field(id, input, spec, width - 10 * s - add_button_width(label));
  // The first edit after a refused rule takes the error back. As invalid refers to the form, the
  // card sees this in the same frame and leaves out the message.
  if (field.changed) {
    invalid = false;
  }
  ImGui::SetCursorScreenPos({field.rect.max.x + 10 * s, field.rect.min.y});
  // Text of nothing but white space counts as empty and cannot be added, neither by the button nor
  // by submitting the field.
  const bool enabled = !qn::trim_white_space(input).empty();
  const bool clicked = add_button(kind, label, enabled);
  // Returns to the left edge below the taller of the two. GetItemRectMax means the last item, the
  // button, so no item may come between it and this line.
  ImGui::SetCursorScreenPos({left, std::max(field.rect.max.y, ImGui::GetItemRectMax().y)});
  return enabled && (clicked || submitted(field));
}

// The rows of the drawn list; the index of the one whose remove button was clicked.
std::optional<std::size_t> custom_rules_list(Lang lang, Kind kind,
                                             const std::vector<std::string>& rules, float width) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  const KindTexts texts = texts_of(kind);
  ImDrawList& list = *ImGui::GetWindowDrawList();
  // An empty list still takes up 52 × s for its message and can give no removal.
  if (rules.empty()) {
    const Response area = sense(texts.empty, {width, 52 * s}, Sense::Hover);
    paint_text(list, plain_text(i18n::tr(lang, texts.empty), Family::Jk400, 13 * s, p.text_faint),
               {AnchorAlign::Center, AnchorAlign::Center}, area.rect.center());
    return std::nullopt;
  }
  std::optional<std::size_t> removed;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const std::string& rule = rules[i];
    // The ID comes from the rule's text, not its index, so the rows below a removed one keep their
    // IDs. Equal rules would share one.
    ImGui::PushID(rule.c_str());
    const Response row = sense("##row", {width, 54 * s}, Sense::Hover);
    const Rect& r = row.rect;
    const float cy = r.center().y;
    const Rect tile{{r.min.x + 4 * s, cy - 15 * s}, {r.min.x + 34 * s, cy + 15 * s}};
    fill_rect(list, tile, p.accent_tint, CornerRadii::all(std::round(9 * s)));
    icon(list, texts.icon, square_at(tile.center(), 16 * s), p.accent);
    const float remove_left = r.max.x - 34 * s;
    // A long rule ends in "…" before the remove button; the stored rule is whole.
    TextSpec shown = plain_text(rule, Family::Mono700, 13.5F * s, p.text_code);
    // The text may run from 12 × s after the tile to 8 × s before the remove button. At s = 1 in a
    // row 300 wide that is 266 - 8 - 46 = 212.
    shown.wrap_width = std::max(remove_left - 8 * s - (tile.max.x + 12 * s), 10 * s);
    shown.single_line = true;
    paint_text(list, shown, {AnchorAlign::Start, AnchorAlign::Center}, {tile.max.x + 12 * s, cy});
    const ImVec2 after = ImGui::GetCursorScreenPos();
    // The button lies inside the row already reserved. The cursor goes back afterwards, so that
    // the next row starts below this row and not below the button.
    ImGui::SetCursorScreenPos({remove_left, cy - 15 * s});
    const Response remove = sense("bypass-remove", {30 * s, 30 * s}, Sense::Click);
    ImGui::SetCursorScreenPos(after);
    if (remove.hovered) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      fill_rect(list, remove.rect, p.danger_tint, CornerRadii::all(std::round(9 * s)));
    }
    icon(list, "x", square_at(remove.rect.center(), 16 * s),
         remove.hovered ? p.danger : p.text_faint);
    // The last row has no line under it, as the card's edge follows.
    if (i + 1 < rules.size()) {
      draw_line(list, {r.min.x, r.max.y - 0.5F}, {r.max.x, r.max.y - 0.5F}, p.divider, 1);
    }
    // Just noted here: erasing during the loop would shift the indexes of the rows still to be
    // drawn.
    if (remove.clicked) {
      removed = i;
    }
    ImGui::PopID();
  }
  return removed;
}

// Carries a card's clicks out of the drawing code, so that custom_rules_section can change the
// lists once the drawing is over.
struct SectionRequests {
  bool add = false;
  std::optional<std::size_t> remove;
};

// Draws the field, the error and the rules as one group, then paints the card's background to fit.
// Nothing in the rule lists changes here; the clicks are returned.
SectionRequests custom_rules_card(App& app, Kind kind, const std::vector<std::string>& rules,
                                  float width) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  const KindTexts texts = texts_of(kind);
  CustomRulesForm& form = app.custom_rules;
  // Both references lead into the app's form, so typed text and the error state last from frame to
  // frame, separately for the two kinds.
  std::string& input = kind == Kind::Domains ? form.domain_input : form.cidr_input;
  bool& invalid = kind == Kind::Domains ? form.domain_invalid : form.cidr_invalid;
  const float inner = width - 28 * s;
  const ImVec2 top_left = ImGui::GetCursorScreenPos();

  // The card is painted behind the content once its height is known.
  ImDrawList& list = *ImGui::GetWindowDrawList();
  // Content goes to channel 1 and the background to channel 0, which the merge puts underneath.
  // ImGui does not support nested splits, so nothing drawn in between may split this list again.
  list.ChannelsSplit(2);
  list.ChannelsSetCurrent(1);
  SectionRequests requests;
  ImGui::SetCursorScreenPos({top_left.x + 14 * s, top_left.y + 14 * s});
  // The group makes its content one item, whose rectangle gives the card's bottom even when the
  // error or the number of rules changes the height.
  ImGui::BeginGroup();
  requests.add = custom_rule_input_row(app, kind, input, invalid, inner);
  // Tested after the input row, which may just have cleared it.
  if (invalid) {
    space(6 * s);
    TextSpec message =
        plain_text(i18n::tr(app.lang, texts.invalid), Family::Jk600, 12 * s, p.danger);
    message.wrap_width = inner;
    text_label(message);
  }
  space(8 * s);
  requests.remove = custom_rules_list(app.lang, kind, rules, inner);
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + 14 * s;
  list.ChannelsSetCurrent(0);
  const Rect card{top_left, {top_left.x + width, bottom}};
  const CornerRadii radii = CornerRadii::all(std::round(18 * s));
  fill_rect(list, card.translated({0, 2}), p.shadow, radii, 6);
  fill_rect(list, card, p.surface, radii);
  stroke_rect_inside(list, card, p.border, radii, 1);
  list.ChannelsMerge();
  // Steps back to the corner and reserves the whole card as one item, so that what follows starts
  // below its bottom padding too.
  ImGui::SetCursorScreenPos(top_left);
  ImGui::Dummy({width, card.height()});
  return requests;
}

// Draws one kind's header and card, then applies what the user asked for. Both use the same copy,
// so the count in the header matches the rows.
void custom_rules_section(App& app, Kind kind, float width) {
  // A copy, not a reference: the calls below change the app's own list, while the drawn rules stay
  // as the user saw them.
  const std::vector<std::string> rules =
      kind == Kind::Domains ? app.config.custom_domains : app.config.custom_cidrs;
  section_header(app.lang, texts_of(kind), rules.size(), width);
  space(14 * UI_SCALE);
  const SectionRequests requests = custom_rules_card(app, kind, rules, width);
  if (requests.add) {
    app.add_custom_rule(kind);
    const std::string& input =
        kind == Kind::Domains ? app.custom_rules.domain_input : app.custom_rules.cidr_input;
    // An add is only asked for with text in the field, so an empty input here means that the call
    // took the rule and cleared it. Otherwise the text stays, and the field keeps its focus for a
    // correction.
    if (input.empty()) {
      // An active field keeps its own text and would write it back.
      ImGui::ClearActiveID();
    }
  }
  if (requests.remove) {
    app.remove_custom_rule(kind, *requests.remove);
  }
}

// Lays out the paragraph first, since its wrapped height decides the card's. The three segments
// form one paragraph, so the bold part flows with the text around it and lines break across the
// joins.
void intro_card(const App& app, float width) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  const Lang lang = app.lang;
  const std::vector<TextSegment> segments = {
      {std::string(i18n::tr(lang, "custom_rules_intro_pre")), Weight::Regular, p.text_tertiary},
      {std::string(i18n::tr(lang, "custom_rules_intro_bold")), Weight::Bold, p.text_code},
      {std::string(i18n::tr(lang, "custom_rules_intro_post")), Weight::Regular, p.text_tertiary},
  };
  // Taken off are 28 of padding, the tile's 34 and the gap of 12: at s = 1 a card 360 wide leaves
  // 286 for the text.
  const SegmentedParagraph paragraph =
      segmented_paragraph(segments, 13 * s, 1.5F, width - (28 + 34 + 12) * s);
  // A short text still leaves room for the tile, so at s = 1 the card is at least 34 + 28 = 62
  // high.
  const float height = std::max(34 * s, paragraph.height) + 28 * s;
  const Response card = sense("##bypass-intro", {width, height}, Sense::Hover);
  const Rect& r = card.rect;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const CornerRadii radii = CornerRadii::all(std::round(16 * s));
  fill_rect(list, r, p.accent_wash, radii);
  stroke_rect_inside(list, r, p.accent_tint_strong, radii, 1);
  const Rect tile{{r.min.x + 14 * s, r.min.y + 14 * s}, {r.min.x + 48 * s, r.min.y + 48 * s}};
  paint_brand_gradient(list, tile, CornerRadii::all(std::round(10 * s)));
  icon(list, "split2", square_at(tile.center(), 18 * s), white);
  paint_paragraph(list, paragraph, {tile.max.x + 12 * s, r.min.y + 14 * s});
}

// Draws the header, the introduction and the two sections, domains first. A rule added or removed
// in the first section is applied before the second is drawn.
void bypass_body(App& app, float width) {
  const float s = UI_SCALE;
  if (back_header(i18n::tr(app.lang, "settings_custom_rules"), 20 * s)) {
    app.open_screen(screen::Settings{});
    // Leaves at once, so the rest of this screen is not drawn after the switch to the settings.
    return;
  }
  space(16 * s);
  intro_card(app, width);
  space(22 * s);
  custom_rules_section(app, Kind::Domains, width);
  space(22 * s);
  custom_rules_section(app, Kind::Networks, width);
}

}  // namespace

void bypass_body_frame(App& app, WindowControl&) {
  const float s = UI_SCALE;
  // The 40 × s is the column's left and right margin of 20 each; the width is read before the
  // column is set up.
  const float width = ImGui::GetContentRegionAvail().x - 40 * s;
  // A named object, so that it lives until the body has been drawn; a temporary would end on this
  // line.
  const InsetColumn column(20 * s, 20 * s, 16 * s, 28 * s);
  bypass_body(app, width);
}

// Shows how many rules of both kinds are stored, or a text for none, centred in a strip across the
// full width.
void bypass_footer(App& app, WindowControl&) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  // Counted from the stored lists, so text still in an input field does not count.
  const std::size_t n = app.config.custom_domains.size() + app.config.custom_cidrs.size();
  const std::string text =
      n > 0 ? i18n::plural(app.lang, "custom_rules_active", static_cast<std::int64_t>(n))
            : std::string(i18n::tr(app.lang, "custom_rules_footer_none"));
  const Response strip =
      sense("##bypass-footer", {ImGui::GetContentRegionAvail().x, 46 * s}, Sense::Hover);
  const TextLayout layout = plain_text(text, Family::Jk400, 12.5F * s, p.text_faint).layout_job();
  // The icon's 14, a gap of 7 and the text are centred together; the text is then drawn at 14 + 7
  // = 21 × s from the start.
  const float content = 14 * s + 7 * s + layout.size.x;
  const ImVec2 c = strip.rect.center();
  const float x = c.x - content / 2;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  icon(list, "shield", {{x, c.y - 7 * s}, {x + 14 * s, c.y + 7 * s}}, p.text_faint);
  draw_text(list, layout, {x + 21 * s, c.y - layout.size.y / 2}, p.text_faint);
}

}  // namespace quorvanet::gui
