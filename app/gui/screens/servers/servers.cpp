/*
 * Draws the server list screen and its parts. compact_server_list puts them in order: title row
 * with the ping button, region chips, count, then one row per country. Everything is drawn afresh
 * from App each frame, and clicks change App: a chip sets region_filter, the button starts a ping,
 * a row selects its country. Chips and rows report a click after their loop has ended, so the
 * state they are drawn from stays the same during the loop.
 */
#include "gui/screens/servers/servers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "gui/screens/screen_text.hpp"
#include "gui/screens/servers/latency.hpp"
#include "gui/screens/servers/server_list.hpp"
#include "gui/shell/content.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/text/paint_text.hpp"
#include "gui/widgets/badges.hpp"
#include "gui/widgets/buttons.hpp"
#include "gui/widgets/image.hpp"
#include "gui/widgets/painters.hpp"
#include "gui/widgets/sense.hpp"
#include "gui/widgets/text_widgets.hpp"
#include "i18n/countries.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

// Unlike the back button, these sizes are not multiplied by UI_SCALE.
constexpr float row_height = 60;
constexpr float row_gap = 8;
constexpr float chip_gap = 8;

TextSpec test_label(const App& app) {
  return text_spec(
      std::string(i18n::tr(app.lang, app.ping_running ? "servers_testing" : "servers_test")),
      Family::Jk600, 13, current_palette().accent);
}

}  // namespace

// ping_running is set here, before any answer, so further clicks are dropped at once and the
// button shows its spinner and "testing" label from the next frame.
void App::test_latencies() {
  if (ping_running) {
    return;
  }
  last_ping = now();
  ping_running = true;
  send(qn::backend::command::PingServers{.manual = true});
}

ImVec2 server_test_button_size(const App& app) {
  // The 44 is 32 for the icon side and 12 after the label. It has to equal the width
  // server_test_button senses, because the title row places the button by this size to end at the
  // right edge.
  return {test_label(app).layout_job().size.x + 44, 30};
}

void server_test_button(App& app, WindowControl& window) {
  const Palette& p = current_palette();
  const TextLayout label = test_label(app).layout_job();
  const Response button = sense("servers-test", {label.size.x + 44, 30}, Sense::Click);
  pointing_hand(window, button);
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const Rect& r = button.rect;
  fill_rect(list, r, button.hovered ? p.accent_tint_strong : p.accent_tint, CornerRadii::all(15));
  // The icon's centre: with a half side of 7.5 it spans 11.5 to 26.5, which leaves 5.5 before the
  // label at 32. The spinner takes the same centre, so the label does not shift when a ping
  // starts.
  const float cx = r.min.x + 19;
  const float cy = r.center().y;
  if (app.ping_running) {
    paint_spinner(list, window, p.accent, cx, cy, 5.5F, 2);
  } else {
    icon(list, "signal", {{cx - 7.5F, cy - 7.5F}, {cx + 7.5F, cy + 7.5F}}, p.accent);
  }
  draw_text(list, label, {r.min.x + 32, cy - label.size.y / 2}, p.accent);
  // Handled after painting, so the label, its width and the icon of this frame all belong to the
  // same state.
  if (button.clicked) {
    app.test_latencies();
  }
}

void servers_title_row(App& app, WindowControl& window, float width) {
  const Palette& p = current_palette();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float back_side = 40 * UI_SCALE;
  const float height = std::max(back_side, 40.0F);
  const float cy = at.y + height / 2;
  // The row is at least 40 high even at a small UI_SCALE, so a smaller back button is centred in
  // it.
  ImGui::SetCursorScreenPos({at.x, cy - back_side / 2});
  if (back_button().clicked) {
    app.open_screen(screen::Home{});
  }
  const float title_left = at.x + back_side + 12;
  const TextLayout title =
      text_spec(std::string(i18n::tr(app.lang, "servers_title")), Family::Jk800, 22, p.text, -0.44F)
          .layout_job();
  ImGui::SetCursorScreenPos({title_left, cy - 20});
  // Takes the room between the back button and the 110 kept at the right, but never less than the
  // title itself needs.
  sense("servers-title", {std::max(at.x + width - title_left - 110, title.size.x), 40},
        Sense::Hover);
  draw_text(*ImGui::GetWindowDrawList(), title, {title_left, cy - title.size.y / 2}, p.text);
  const ImVec2 button = server_test_button_size(app);
  ImGui::SetCursorScreenPos({at.x + width - button.x, cy - button.y / 2});
  server_test_button(app, window);
  // Leaves the cursor at the left edge under the row, since the absolute placements above moved it
  // about.
  ImGui::SetCursorScreenPos({at.x, at.y + height});
}

void servers_count_header(float width, Lang lang, const Palette& palette, std::size_t count) {
  TextSpec title = text_spec(std::string(i18n::tr(lang, "servers_title")), Family::Jk800, 26,
                             palette.text, -0.52F, width);
  title.line_height = 30;
  text_label(title);
  space(4);
  text_label(text_spec(i18n::plural(lang, "servers_count", static_cast<std::int64_t>(count)),
                       Family::Jk400, 13, palette.text_muted, 0, width));
}

// Lays the chips out from left to right and wraps them by hand, placing each at `pen`. With a
// width of 300 and chips 100 wide, the first two start at 0 and 108; the third would end at 316,
// so it opens a new line.
void region_chips(App& app, WindowControl& window, float width) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImVec2 pen = at;
  float line_height = 0;
  std::optional<std::string_view> clicked;
  for (std::string_view key : region_chip_keys(app.countries)) {
    // Serves both as the translation key and as the chip's widget id.
    const std::string name = fmt::format("region_{}", key);
    const std::string_view label = i18n::tr(app.lang, name);
    const ImVec2 size = measure_text(label, false);
    // The first chip of a line never wraps, so a chip wider than the whole column does not leave
    // an empty line above it.
    if (pen.x > at.x && pen.x + size.x > at.x + width) {
      pen = {at.x, pen.y + line_height + chip_gap};
      line_height = 0;
    }
    ImGui::SetCursorScreenPos(pen);
    const Response chip = sense(name, size, Sense::Click);
    pointing_hand(window, chip);
    pill(chip.rect, label, key == app.region_filter ? Tone::AccentStrong : Tone::Outline,
         std::nullopt);
    if (chip.clicked) {
      clicked = key;
    }
    pen.x += size.x + chip_gap;
    line_height = std::max(line_height, size.y);
  }
  ImGui::SetCursorScreenPos({at.x, pen.y + line_height});
  // The filter changes after the loop, so one frame never marks two chips. The list is filtered
  // after this call, so it follows the click in the same frame.
  if (clicked) {
    app.region_filter = std::string(*clicked);
  }
}

// Draws one country and returns whether it was clicked; selecting it is left to the caller. The
// right side is placed first, from the radio inwards, and the name takes what is left.
bool server_row(App& app, WindowControl& window, const qn::api::Country& country, bool compact,
                float width) {
  const Palette& p = current_palette();
  const Response row = sense(country.country, {width, row_height}, Sense::Click);
  pointing_hand(window, row);
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const Rect& r = row.rect;
  const float left = r.min.x;
  const float right = r.max.x;
  const float cy = r.center().y;
  const float d = compact ? 20 : 18;
  const float latency_room = compact ? 50 : 48;

  const auto current = app.current_country();
  const bool selected = current && *current == country.country;
  if (selected) {
    fill_rect(list, {{left - 4, r.min.y - 4}, {right + 4, r.max.y + 4}}, p.accent_tint,
              CornerRadii::all(18));
  }
  fill_rect(list, r, p.surface, CornerRadii::all(14));
  stroke_rect_inside(list, r,
                     selected      ? p.accent
                     : row.hovered ? p.border_strong
                                   : p.border,
                     CornerRadii::all(14), 1);

  fill_rect(list, {{left + 14, cy - 18}, {left + 50, cy + 18}}, p.fill_muted, CornerRadii::all(10));
  flag(list, country.country, {left + 32, cy}, 20);

  // The ring's radius is 1 less than the filled circle's because its 2 thick line reaches 1
  // outwards, so both states have the same outer size.
  const ImVec2 radio{right - 14 - d / 2, cy};
  if (selected) {
    fill_circle(list, radio, d / 2, p.accent);
    fill_circle(list, radio, 0.17F * d, white);
  } else {
    list.AddCircle(radio, d / 2 - 1, to_imgui(p.border_strong), 0, 2);
  }

  // In a compact row from 0 to 400 the radio covers 366 to 386, the latency text ends at 354 and
  // the bars start at 274. The name starts at 62 and stops 12 before the bars, which leaves it
  // 200.
  const float latency_right = right - 14 - d - 12;
  // Colour and bars treat "untested" and "no answer" alike; the text beside them is looked up
  // separately because it tells the two apart.
  const auto ms = measured_latency(app.latencies, country.country);
  paint_text(list,
             text_spec(server_row_latency_text(app.latencies, country.country), Family::Mono700, 12,
                       latency_color(ms, p)),
             {AnchorAlign::End, AnchorAlign::Center}, {latency_right, cy});
  const float bars_left = latency_right - latency_room - 12 - 18;
  paint_signal_bars(list, latency_bars(ms), bars_left, cy + 7);

  const float name_left = left + 62;
  // The floors keep a usable wrap width when the row is too narrow for its fixed parts.
  const float wrap = std::max({bars_left - 12 - name_left, 40.0F, 10 * UI_SCALE});
  const TextLayout name = text_spec(i18n::country_name(country.country, app.lang), Family::Jk700,
                                    compact ? 15 : 14, p.text, 0, wrap)
                              .layout_job();
  if (!country.is_premium) {
    draw_text(list, name, {name_left, cy - name.size.y / 2}, p.text);
    return row.clicked;
  }
  const TextLayout premium =
      text_spec(std::string(i18n::tr(app.lang, "servers_premium")), Family::Jk400, 12, p.text_muted)
          .layout_job();
  const float gap = compact ? 1 : 0;
  // Centres name and premium line as one block, so a name that wraps grows evenly up and down.
  const float top = cy - (name.size.y + gap + premium.size.y) / 2;
  draw_text(list, name, {name_left, top}, p.text);
  draw_text(list, premium, {name_left, top + name.size.y + gap}, p.text_muted);
  return row.clicked;
}

void compact_server_list(App& app, WindowControl& window, float width) {
  // Row ids are bare country codes; this scope keeps them apart from equal ids elsewhere in the
  // window.
  ImGui::PushID("servers");
  servers_title_row(app, window, width);
  space(14);
  region_chips(app, window, width);
  space(18);
  const auto shown = servers_in_view(app.countries, app.region_filter, app.lang);
  text_label(
      caption(i18n::plural(app.lang, "servers_count", static_cast<std::int64_t>(shown.size()))));
  space(14);
  // Holds its own copy of the code. The selection is made after the loop and after PopID, so
  // select_country runs with the id stack restored and no row still to draw.
  std::optional<std::string> clicked;
  for (const auto& country : shown) {
    if (server_row(app, window, country, true, width)) {
      clicked = country.country;
    }
    space(row_gap);
  }
  ImGui::PopID();
  if (clicked) {
    app.select_country(std::move(*clicked));
  }
}

}  // namespace quorvanet::gui
