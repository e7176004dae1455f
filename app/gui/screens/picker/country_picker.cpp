// The home-country picker: a sheet over whatever screen is current, in a window of
// its own above the content. A click on the backdrop closes it; the sheet is a
// child window, so a click anywhere on it never reaches the backdrop.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "backend/home_country.hpp"
#include "base/upper_case.hpp"
#include "gui/screens/picker/country_search.hpp"
#include "gui/screens/screen_text.hpp"
#include "gui/shell/content.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/text/paint_text.hpp"
#include "gui/text/text_draw.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/child_area.hpp"
#include "gui/widgets/image.hpp"
#include "gui/widgets/scroll_area.hpp"
#include "gui/widgets/sense.hpp"
#include "gui/widgets/text_field.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

// The last byte is the alpha: 0x40 is 64 of 255, about a quarter.
constexpr Color sheet_shadow = Color::hex(0x03030740);
constexpr Color radio_fill = Color::hex(0x0F0B1F1F);
constexpr std::string_view search_id = "##picker-search";

// Places the sheet at the bottom over the full width when compact, otherwise in the centre. The
// height never exceeds 78 percent of the content: at scale 1 a compact content 700 high gives 546,
// one 1000 high gives the full 640. The centred sheet keeps at least 32 free on each side, so a
// content 480 wide gives 416 instead of 440.
Rect sheet_rect(const Rect& content, bool compact) {
  const float s = UI_SCALE;
  const float height_limit = 0.78F * content.height();
  if (compact) {
    const float h = std::min(640 * s, height_limit);
    return {{content.min.x, content.max.y - h}, content.max};
  }
  const ImVec2 size{std::min(440 * s, content.width() - 64 * s), std::min(620 * s, height_limit)};
  const ImVec2 c = content.center();
  return {{c.x - size.x / 2, c.y - size.y / 2}, {c.x + size.x / 2, c.y + size.y / 2}};
}

// What all rows share during one frame. The strings are references, so their owners must outlive
// the list call; show_country_picker keeps them as locals.
struct PickerRows {
  const std::string& current;
  const std::optional<std::string>& detected;
  Lang lang;
  float width;  // of a row box
};

// One row; true when it was clicked.
bool country_picker_row(const PickerRows& rows, const std::pair<std::string, std::string>& entry) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  ImGui::SetCursorPosX(12 * s);
  // The code is the row's id, so codes must be unique in the list. The height has to equal the one
  // given to the clipper in country_picker_list, or rows would be placed wrongly while scrolling.
  const Response box = sense(entry.first, {rows.width, 50 * s}, Sense::Click);
  if (box.hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  const Rect& r = box.rect;
  const float cy = r.center().y;
  const bool selected = entry.first == rows.current;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  // Selection wins over hover, so the chosen row does not change its fill under the mouse.
  if (selected || box.hovered) {
    fill_rect(list, r, selected ? p.accent_wash : p.fill_subtle,
              CornerRadii::all(std::round(14 * s)));
  }
  flag(list, entry.first, {r.min.x + 27 * s, cy}, 26 * s);

  const ImVec2 radio{r.max.x - 23 * s, cy};
  // With a stroke 2 thick, taking 1 off the radius puts the outer edge at 11 * s.
  const float radius = 11 * s - 1;
  if (selected) {
    fill_circle(list, radio, radius, radio_fill);
    list.AddCircle(radio, radius, to_imgui(p.accent), 0, 2);
    fill_circle(list, radio, 4.4F * s, p.accent);
  } else {
    list.AddCircle(radio, radius, to_imgui(p.border_strong), 0, 2);
  }

  // The radio reaches 34 in from the right edge (23 to its centre plus 11), so 46 leaves 12
  // between it and the text.
  float text_end = r.max.x - 46 * s;
  // An empty optional equals no code, so no row is tagged when the region is unknown. A tag moves
  // text_end to its own left side, and the name wraps earlier instead of running under it.
  if (rows.detected == entry.first) {
    TextSpec tag = plain_text(qn::to_upper(i18n::tr(rows.lang, "country_detected_tag")),
                              Family::Jk700, 10.5F * s, p.text_faint);
    tag.letter_spacing = 0.06F * tag.size;
    const Rect drawn =
        paint_text(list, tag, {AnchorAlign::End, AnchorAlign::Center}, {text_end - 4 * s, cy});
    text_end = drawn.min.x - 12 * s;
  }
  const float left = r.min.x + 56 * s;
  TextSpec name =
      plain_text(entry.second, selected ? Family::Jk800 : Family::Jk600, 15.5F * s, p.text);
  // The floor keeps the wrap width positive when the tag and a narrow sheet leave no room.
  name.wrap_width = std::max(text_end - left, 10 * s);
  // One layout serves for measuring and drawing, so a name wrapped to two lines is still centred
  // on the row.
  const TextLayout layout = name.layout_job();
  draw_text(list, layout, {left, cy - layout.size.y / 2}, name.color);
  return box.clicked;
}

// The rows of the list that are in view; the code of the clicked one.
std::optional<std::string> country_picker_list(
    const PickerRows& rows, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::optional<std::string> picked;
  ImGuiListClipper clipper;
  // The clipper works out the visible range from a fixed row height, so rows outside the view are
  // neither laid out nor drawn. An empty list runs no row and returns none.
  clipper.Begin(static_cast<int>(entries.size()), 50 * UI_SCALE);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const auto& entry = entries[static_cast<std::size_t>(i)];
      if (country_picker_row(rows, entry)) {
        picked = entry.first;
      }
    }
  }
  return picked;
}

void country_picker_title(Lang lang) {
  const float s = UI_SCALE;
  ImGui::SetCursorPosX(24 * s);
  TextSpec title = plain_text(i18n::tr(lang, "country_picker_title"), Family::Jk800, 18 * s,
                              current_palette().text);
  title.letter_spacing = -0.01F * title.size;
  paint_text(*ImGui::GetWindowDrawList(), title, {AnchorAlign::Start, AnchorAlign::Start},
             ImGui::GetCursorScreenPos());
  // paint_text draws at a given point, so this empty item is what moves the layout past the title.
  ImGui::Dummy({0, title.layout_job().size.y});
}

void country_picker_search(Lang lang, std::string& query, float sheet_width) {
  const float s = UI_SCALE;
  ImGui::SetCursorPosX(24 * s);
  // Typing goes to the field at once, unless something else holds the keys.
  if (query.empty() && !ImGui::IsAnyItemActive()) {
    // This applies to the next item, so it has to stand before the field. Once there is text,
    // focus is no longer pulled back.
    ImGui::SetKeyboardFocusHere();
  }
  const TextFieldSpec spec{.icon = "search",
                           .hint = i18n::tr(lang, "country_picker_search"),
                           .rows = 0,
                           .height = 42 * s,
                           .radius = 12 * s,
                           .font_size = 14 * s,
                           .left_margin = 14 * s,
                           .monospace = false,
                           .password = false,
                           .alt_fill = true,
                           .error = false};
  text_field(search_id, query, spec, sheet_width - 48 * s);
}

}  // namespace

// picker_query is both the search text and the sign that the picker is open: an empty optional
// draws nothing, an empty string is an open picker without a search. Each frame takes it out, lets
// the field edit it, and puts it back unless the picker closes.
void show_country_picker(App& app, WindowControl&, const Rect& content, bool compact,
                         float window_radius) {
  if (!app.picker_query) {
    return;
  }
  // Out of the App while the sheet draws; put back unless it closes.
  std::string query = std::move(*app.picker_query);
  app.picker_query.reset();
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  const Lang lang = app.lang;
  bool close = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape));
  std::optional<std::string> picked;

  // The window must match the content area exactly, without padding or border. The three values
  // are popped right after Begin, which has read them by then, so they do not reach the windows
  // opened inside.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::SetNextWindowPos(content.min);
  ImGui::SetNextWindowSize({content.width(), content.height()});
  ImGui::Begin("##country-picker", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar(3);
  // Raised once, when it appears, and not on each frame.
  if (ImGui::IsWindowAppearing()) {
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  }
  ImDrawList& list = *ImGui::GetWindowDrawList();
  pixel_fringe(list);

  const Rect sheet = sheet_rect(content, compact);
  ImGui::SetCursorScreenPos(content.min);
  const Response backdrop =
      sense("##picker-backdrop", {content.width(), content.height()}, Sense::Click);
  // The search field is active nearly always, and a button's click would then only
  // take the keys from it: the backdrop reads the press itself.
  const ImVec2 mouse = ImGui::GetMousePos();
  // The second test reacts to the press outside the sheet. The flag is needed because ImGui
  // otherwise reports a window as not hovered while another item, here the search field, is
  // active.
  if (backdrop.clicked ||
      (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !sheet.contains(mouse) &&
       content.contains(mouse) &&
       ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))) {
    close = true;
  }
  // Within the window's rounded corners, which the content reaches.
  fill_rect(list, content, p.scrim, CornerRadii::bottom(window_radius));

  // The compact sheet reaches the window's bottom corners and takes their rounding.
  const CornerRadii radii =
      compact ? CornerRadii{24, 24, window_radius, window_radius} : CornerRadii::all(24);
  // The shadow is lifted by whole pixels and held within -128 to 127, and its blur within 255. At
  // scale 1.25 the lift is -15 and the blur 50.
  const float lift = std::clamp(std::trunc(-12 * s), -128.0F, 127.0F);
  fill_rect(list, sheet.translated({0, lift}), sheet_shadow, CornerRadii::all(std::round(24 * s)),
            std::min(std::trunc(40 * s), 255.0F));
  fill_rect(list, sheet, p.surface, radii);
  record_card_for_test(sheet);
  {
    // A window of its own over the backdrop: clicks on it never reach the backdrop.
    const ChildArea area("##picker-sheet", sheet);
    space(16 * s);
    if (compact) {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const float cx = at.x + sheet.width() / 2;
      fill_rect(*ImGui::GetWindowDrawList(), {{cx - 20 * s, at.y}, {cx + 20 * s, at.y + 4 * s}},
                p.border, CornerRadii::all(2));
    }
    // The height of the handle is reserved even when none is drawn, so the title sits at the same
    // distance from the top in both forms.
    space(4 * s);
    space(14 * s);
    country_picker_title(lang);
    space(14 * s);
    country_picker_search(lang, query, sheet.width());
    space(10 * s);

    const std::string current =
        qn::backend::home_country(app.config.home_country, app.environment());
    const std::optional<std::string> detected = qn::backend::system_region(app.environment());
    // Built after the search field has run, so the list already matches what was typed in this
    // frame.
    const auto entries = picker_entries(lang, query, current, detected);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float bottom = sheet.max.y - (compact ? 16 : 12) * s;
    // The list gets what is left of the sheet below the cursor. The maximum keeps the height at
    // zero, not negative, when the parts above already fill the sheet.
    const Rect list_rect{{sheet.min.x, at.y}, {sheet.max.x, std::max(bottom, at.y)}};
    const ScrollArea scroll("##picker-list", list_rect);
    picked = country_picker_list({current, detected, lang, sheet.width() - 24 * s}, entries);
  }
  ImGui::End();

  if (picked || close) {
    // The field may still be active: its own buffer would come back next time.
    if (ImGui::GetActiveID() != 0) {
      ImGui::ClearActiveID();
    }
  }
  // A picked row wins over closing in the same frame. In both cases picker_query stays empty,
  // which is what closes the picker.
  if (picked) {
    app.pick_home_country(*picked);
  } else if (!close) {
    app.picker_query = std::move(query);
  }
}

}  // namespace quorvanet::gui
