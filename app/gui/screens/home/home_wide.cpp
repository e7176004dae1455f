/*
 * Fills the wide layout's pane with either Home or the server list, depending on the current
 * screen. Home is placed from a precomputed layout: the hero card with status, button and current
 * server, then the traffic and quick-connect cards beside or below it. Its widgets only record
 * clicks in a HomeClicks, and home_pane opens a screen or changes the country after drawing. The
 * server list flows down from the cursor instead, in a grid of cards, and likewise applies a
 * chosen country last.
 */
#include "gui/screens/home/home_wide.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "base/upper_case.hpp"
#include "gui/components/connect_button.hpp"
#include "gui/screens/home/bandwidth.hpp"
#include "gui/screens/home/home_status.hpp"
#include "gui/screens/screen_text.hpp"
#include "gui/screens/servers/server_list.hpp"
#include "gui/screens/servers/servers.hpp"
#include "gui/shell/content.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/text/paint_text.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/image.hpp"
#include "gui/widgets/painters.hpp"
#include "gui/widgets/sense.hpp"
#include "gui/widgets/text_widgets.hpp"
#include "i18n/countries.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

// The connect button's width and height; hero_card centres this square on a point 112 below the
// layout's button_top, so it starts 18 below that.
constexpr float button_side = 188;

// The status texts' width in a hero `hero_width` wide.
float status_wrap(float hero_width) { return std::max(hero_width - 48, 10 * UI_SCALE); }

// What the frame's widgets asked for; acted on once everything is drawn.
struct HomeClicks {
  // Set by two widgets, the current-server card and the "all servers" link, so each uses |= to
  // keep the other's click.
  bool open_servers = false;
  std::optional<std::string> quick_connect;
};

void hero_card(App& app, WindowControl& window, const Rect& hero, const HomeWideLayout& layout,
               const StatusLayouts& status, HomeClicks& clicks) {
  const Palette& p = current_palette();
  ImDrawList& list = *ImGui::GetWindowDrawList();
  paint_card(list, hero, 16);
  const float cx = hero.center().x;
  const float top = hero.min.y;
  // Centres the box the texts were laid out in: a hero 500 wide has a wrap of 452, so the box
  // starts 24 in. The wrap must match the one home_pane passed to status_layouts.
  paint_status(status, {hero.min.x + (hero.width() - status_wrap(hero.width())) / 2, top + 28});

  const float button_cy = top + layout.button_top + 112;
  connect_button(app, window,
                 {{cx - button_side / 2, button_cy - button_side / 2},
                  {cx + button_side / 2, button_cy + button_side / 2}});
  if (std::holds_alternative<connection::Connected>(app.connection)) {
    uptime_row(app, cx, top + layout.uptime_y);
  }

  ImGui::SetCursorScreenPos({hero.min.x + 24, top + layout.server_card_top});
  // Sensed before it is painted, because the fill depends on hovering.
  const Response card = sense("current-server", {hero.width() - 48, 72}, Sense::Click);
  pointing_hand(window, card);
  const Rect& r = card.rect;
  fill_rect(list, r, card.hovered ? p.fill_muted : p.fill_subtle, CornerRadii::all(14));
  stroke_rect_inside(list, r, p.divider, CornerRadii::all(14), 1);
  current_server_card(app, {{r.min.x + 14, r.min.y + 14}, {r.max.x - 14, r.max.y - 14}});
  clicks.open_servers |= card.clicked;
}

void quick_connect_card(App& app, WindowControl& window, const Rect& card, HomeClicks& clicks) {
  const Palette& p = current_palette();
  ImDrawList& list = *ImGui::GetWindowDrawList();
  paint_card(list, card, 16);
  const float left = card.min.x + 16;
  const float right = card.max.x - 16;
  const float top = card.min.y;

  const TextSpec link =
      text_spec(std::string(i18n::tr(app.lang, "home_all_servers")), Family::Jk700, 12, p.accent);
  // Measured first: the caption gets what the link leaves, less a gap of 12.
  const ImVec2 link_size = link.layout_job().size;
  // The link shows whole; a caption that would reach it ends in "…".
  TextSpec title = caption(i18n::tr(app.lang, "home_quick_connect"));
  title.wrap_width = std::max(right - link_size.x - 12 - left, 10.0F);
  title.single_line = true;
  paint_text(list, title, {AnchorAlign::Start, AnchorAlign::Center}, {left, top + 22});
  // The click area reaches 4 beyond the text on each side, so a 60 by 14 link answers within 68 by
  // 22. The text itself is still painted flush with the right edge.
  ImGui::SetCursorScreenPos({right - link_size.x - 4, top + 22 - link_size.y / 2 - 4});
  const Response all = sense("all-servers", {link_size.x + 8, link_size.y + 8}, Sense::Click);
  pointing_hand(window, all);
  paint_text(list, link, {AnchorAlign::End, AnchorAlign::Center}, {right, top + 22});
  clicks.open_servers |= all.clicked;

  const float list_top = top + 34;
  const auto entries =
      quick_connect_entries(app.countries, app.config.recent_countries, app.latencies);
  // The space runs from 34 below the card's top to 6 above its bottom. The loop indexes `entries`
  // up to rows.count, so that count must not exceed the size passed here.
  const QuickRows rows = quick_connect_rows(card.max.y - 6 - list_top, entries.size());
  const auto current = app.current_country();
  ImGui::PushID("quick-connect");
  for (std::size_t k = 0; k < rows.count; ++k) {
    const qn::api::Country& country = entries[k];
    const float y0 = list_top + static_cast<float>(k) * rows.height;
    const float cy = y0 + rows.height / 2;
    if (k > 0) {
      // Rounding and adding a half puts the 1-wide line on a pixel's centre, so it stays crisp:
      // 120.4 becomes 120.5. The first row has no line above it.
      const float line_y = std::round(y0) + 0.5F;
      draw_line(list, {left, line_y}, {right, line_y}, p.divider, 1);
    }
    ImGui::SetCursorScreenPos({left, y0});
    // The country code is the row's id, unique only as long as no country is listed twice.
    const Response row = sense(country.country, {right - left, rows.height}, Sense::Click);
    pointing_hand(window, row);
    const bool is_current = current && *current == country.country;
    fill_rect(list, {{left, cy - 14}, {left + 28, cy + 14}},
              is_current || row.hovered ? p.accent_tint : p.fill_muted, CornerRadii::all(8));
    flag(list, country.country, {left + 14, cy}, 16);
    // A long name ends in "…" before the signal bars.
    TextSpec name = text_spec(i18n::country_name(country.country, app.lang), Family::Jk700, 14,
                              is_current ? p.accent : p.text);
    // From 40 after the left edge to 8 before the bars, which start 78 from the right: a row 300
    // wide leaves 300 - 86 - 40 = 174 for the name.
    name.wrap_width = std::max(right - 78 - 8 - (left + 40), 10.0F);
    name.single_line = true;
    paint_text(list, name, {AnchorAlign::Start, AnchorAlign::Center}, {left + 40, cy});
    const auto ms = measured_latency(app.latencies, country.country);
    paint_text(list, text_spec(latency_or_dash(ms), Family::Mono700, 12, latency_color(ms, p)),
               {AnchorAlign::End, AnchorAlign::Center}, {right, cy});
    paint_signal_bars(list, latency_bars(ms), right - 78, cy + 7);
    if (row.clicked) {
      clicks.quick_connect = country.country;
    }
  }
  ImGui::PopID();
}

void home_pane(App& app, WindowControl& window, ImVec2 at, float width, float height) {
  const float s = UI_SCALE;
  // Laid out before the rest because the status height is an input to home_wide_layout. The width
  // from hero_width(width) has to agree with layout.hero_width, or the texts sit off centre.
  const StatusLayouts status =
      status_layouts(connection_status_texts(app, false), status_wrap(hero_width(width)));
  const HomeWideLayout layout = home_wide_layout(width, height, status.height(), s);
  ImGui::SetCursorScreenPos(at);
  // Reserves the full height at once. The widgets then move the cursor freely inside it, and `end`
  // puts it back below the pane.
  ImGui::Dummy({width, layout.height});
  const ImVec2 end = ImGui::GetCursorScreenPos();

  HomeClicks clicks;
  hero_card(app, window, {at, {at.x + layout.hero_width, at.y + layout.row_height}}, layout, status,
            clicks);
  // When stacked, the side cards start at the pane's left edge under the hero; otherwise they
  // start one gap to the right of it.
  const float side_left = layout.stacked ? at.x : at.x + layout.hero_width + home_column_gap;
  const float right = at.x + width;
  const float bandwidth_top = at.y + layout.side_top + layout.bandwidth_top;
  const float bandwidth_bottom = bandwidth_top + bandwidth_card_height(s);
  bandwidth_card({{side_left, bandwidth_top}, {right, bandwidth_bottom}},
                 std::holds_alternative<connection::Connected>(app.connection), app.rate_down,
                 app.rate_up, app.usage, app.lang);
  // Takes the height that remains below the traffic card, so its number of rows follows from the
  // layout's height.
  quick_connect_card(
      app, window, {{side_left, bandwidth_bottom + home_column_gap}, {right, at.y + layout.height}},
      clicks);
  ImGui::SetCursorScreenPos(end);

  if (clicks.open_servers) {
    app.open_screen(screen::Servers{});
  }
  if (clicks.quick_connect) {
    // Read before choosing: a reconnect that the choice starts (or that a missing
    // subscription refuses) must not be toggled a second time.
    const bool was_disconnected = std::holds_alternative<connection::Disconnected>(app.connection);
    app.select_country(std::move(*clicks.quick_connect));
    // Only a choice made while disconnected toggles here. If already connected or connecting, a
    // toggle could undo what select_country has just set going.
    if (was_disconnected) {
      app.toggle_connection();
    }
  }
}

void servers_pane(App& app, WindowControl& window, ImVec2 at, float width) {
  const Palette& p = current_palette();
  const auto shown = servers_in_view(app.countries, app.region_filter, app.lang);
  // The title box yields to a test button wider than its 102-point slot.
  const ImVec2 button = server_test_button_size(app);
  // Title, a gap of 4 and the button share the width: at 600 the title gets 494 with a button of
  // up to 102, but 476 with one of 120.
  const float title_width = width - std::max(106.0F, button.x + 4);
  ImGui::SetCursorScreenPos(at);
  // The group makes the header a single item, so GetItemRectMax returns the bottom of all of it,
  // and the button can be centred on that height.
  ImGui::BeginGroup();
  servers_count_header(title_width, app.lang, p, shown.size());
  ImGui::EndGroup();
  const float header_bottom = ImGui::GetItemRectMax().y;
  ImGui::SetCursorScreenPos({at.x + title_width + 4, (at.y + header_bottom) / 2 - button.y / 2});
  server_test_button(app, window);
  ImGui::SetCursorScreenPos({at.x, header_bottom});
  space(20);
  region_chips(app, window, width);
  space(16);

  if (shown.empty()) {
    // No countries at all means the list is still loading; otherwise the filter has matched none.
    text_label(text_spec(
        std::string(i18n::tr(app.lang, app.countries.empty() ? "loading" : "servers_empty")),
        Family::Jk400, 13, p.text_faint));
    return;
  }
  const ServerGrid grid = server_grid(width);
  std::optional<std::string> clicked;
  ImGui::PushID("server-grid");
  // Seven servers in three columns start rows at 0, 3 and 6, the last with one card. The column
  // count must be at least 1, or `first` would never advance.
  for (std::size_t first = 0; first < shown.size(); first += grid.columns) {
    const float row_top = ImGui::GetCursorScreenPos().y;
    for (std::size_t j = 0; j < static_cast<std::size_t>(grid.columns) && first + j < shown.size();
         ++j) {
      ImGui::SetCursorScreenPos({at.x + static_cast<float>(j) * (grid.card_width + 10), row_top});
      if (server_row(app, window, shown[first + j], false, grid.card_width)) {
        clicked = shown[first + j].country;
      }
    }
    // Each row is 60 high plus a gap of 10, wherever the last card left the cursor.
    ImGui::SetCursorScreenPos({at.x, row_top + 60});
    space(10);
  }
  ImGui::PopID();
  // Applied after the loop, so the selection does not change while cards are being drawn. Unlike a
  // quick connect, this does not toggle the connection.
  if (clicked) {
    app.select_country(std::move(*clicked));
  }
}

}  // namespace

void home_wide_body(App& app, WindowControl& window, const Rect& pane) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // A group, so that each new line starts at the pane's left edge again.
  ImGui::BeginGroup();
  // Any screen other than Servers gets the Home pane. Both panes start at the cursor; `pane`
  // supplies only the size.
  if (std::holds_alternative<screen::Servers>(app.screen)) {
    servers_pane(app, window, at, pane.width());
  } else {
    home_pane(app, window, at, pane.width(), pane.height());
  }
  ImGui::EndGroup();
}

}  // namespace quorvanet::gui
