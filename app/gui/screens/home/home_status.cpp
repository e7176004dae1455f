/*
 * Turns the connection state into texts, lays them out and paints them, and also paints the uptime
 * line and the inside of the current-server card. The status goes through three steps, texts,
 * layouts, paint, so that a caller can learn its height before placing anything below it.
 * Everything is painted at coordinates the caller passes in, without reserving space or sensing
 * clicks; both remain the caller's job.
 */
#include "gui/screens/home/home_status.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <string>

#include "base/upper_case.hpp"
#include "gui/screens/screen_text.hpp"
#include "gui/screens/servers/latency.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/text/paint_text.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/image.hpp"
#include "i18n/countries.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

// The server's name in at most two rows, never broken inside a word: a name with a
// word wider than the row, or one that needs a third row, is one row ending in "…".
TextLayout server_title(const std::string& name, float wrap) {
  TextSpec spec = text_spec(name, Family::Jk700, 15, current_palette().text, 0, wrap);
  bool word_fits = true;
  // Measures word by word: "New York" gives "New" (0 to 3), then "York" (4 to 8), and start = 9
  // ends the loop. The min turns a failed find into the end of the name. An empty name is measured
  // once, as an empty word.
  for (std::size_t start = 0; start <= name.size() && word_fits;) {
    const std::size_t end = std::min(name.find(' ', start), name.size());
    TextSpec word = spec;
    word.text = name.substr(start, end - start);
    // Without a wrap width the word keeps its natural width; with one, the layout could break it
    // and the test would pass wrongly.
    word.wrap_width.reset();
    word_fits = word.layout_job().size.x <= wrap;
    start = end + 1;
  }
  TextLayout wrapped = spec.layout_job();
  if (word_fits && wrapped.rows.size() <= 2) {
    return wrapped;
  }
  spec.single_line = true;
  return spec.layout_job();
}

}  // namespace

StatusTexts connection_status_texts(const App& app, bool compact) {
  const Palette& palette = current_palette();
  auto texts = [&](std::string_view eyebrow, std::string_view sub, Color color) {
    return StatusTexts{std::string(i18n::tr(app.lang, eyebrow)),
                       std::string(i18n::tr(app.lang, sub)), color};
  };
  if (std::holds_alternative<connection::Connected>(app.connection)) {
    return texts("home_status_eyebrow_connected", "home_status_secure", palette.success);
  }
  if (std::holds_alternative<connection::Connecting>(app.connection)) {
    return texts("home_status_eyebrow_connecting", "home_status_connecting_sub", palette.accent);
  }
  // Any state other than Connected and Connecting reads as disconnected, and only here does
  // `compact` matter.
  return texts("home_status_eyebrow_disconnected",
               compact ? "home_status_unprotected_compact" : "home_status_unprotected",
               palette.text_muted);
}

StatusLayouts status_layouts(const StatusTexts& texts, float wrap) {
  // Centring happens within `wrap`, so the caller must paint at the left edge of a box of that
  // same width.
  return {text_spec(qn::to_upper(texts.eyebrow), Family::Jk700, 11, texts.eyebrow_color, 1.54F,
                    wrap, TextAlign::Center)
              .layout_job(),
          text_spec(texts.sub, Family::Jk700, 22, current_palette().text, -0.22F, wrap,
                    TextAlign::Center)
              .layout_job(),
          texts.eyebrow_color};
}

void paint_status(const StatusLayouts& status, ImVec2 at) {
  ImDrawList& list = *ImGui::GetWindowDrawList();
  draw_text(list, status.eyebrow, at, status.eyebrow_color);
  // This 6 must equal the gap in StatusLayouts::height(), or what the callers place below will be
  // off.
  draw_text(list, status.sub, {at.x, at.y + status.eyebrow.size.y + 6}, current_palette().text);
}

std::string uptime_text(Instant since, Instant now) {
  // A clock that has gone back would give a negative time, so it is held at zero. Fractions are
  // cut off: 3725.9 s counts as 3725, which is 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, so
  // "01:02:05".
  const auto elapsed = now > since ? now - since : Instant::duration::zero();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

void uptime_row(const App& app, float center_x, float y) {
  const auto* connected = std::get_if<connection::Connected>(&app.connection);
  if (!connected) {
    return;
  }
  const Palette& p = current_palette();
  const TextLayout label = text_spec(fmt::format("{} \u00B7 ", i18n::tr(app.lang, "home_uptime")),
                                     Family::Jk400, 13, p.text_faint)
                               .layout_job();
  const TextLayout value =
      text_spec(uptime_text(connected->since, app.now()), Family::Mono700, 13, p.text).layout_job();
  // Label and value are centred as one line: widths of 60 and 64 start it 62 left of the centre.
  // Separate layouts allow two fonts on a shared baseline.
  const float left = center_x - (label.size.x + value.size.x) / 2;
  const float baseline = y + 4.5F;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  draw_on_baseline(list, label, left, baseline, p.text_faint);
  draw_on_baseline(list, value, left + label.size.x, baseline, p.text);
}

void current_server_card(const App& app, const Rect& inner) {
  const Palette& p = current_palette();
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const float mid = inner.center().y;
  const float left = inner.min.x;
  const float right = inner.max.x;
  const auto country = app.current_country();

  const Rect badge{{left, mid - 22}, {left + 44, mid + 22}};
  fill_rect(list, badge, p.accent_tint, CornerRadii::all(12));
  if (country) {
    flag(list, *country, badge.center(), 24);
  } else {
    icon(list, "globe", square_at(badge.center(), 22), p.accent);
  }
  icon(list, "chevron-right", square_at({right - 9, mid}, 18), p.text_faint);

  // Without a country or any measurements there is no value, and the text falls back to the dash.
  const auto ms =
      country && !app.latencies.empty() ? measured_latency(app.latencies, *country) : std::nullopt;
  // Painted before the name because its left edge limits the name's width. It ends 14 before the
  // 18-wide chevron.
  const Rect latency =
      paint_text(list, text_spec(latency_or_dash(ms), Family::Mono700, 12, latency_color(ms, p)),
                 {AnchorAlign::End, AnchorAlign::Center}, {right - 18 - 14, mid});

  const float x0 = left + 44 + 14;
  // The name runs from 58 to 14 before the latency. With an inner width of 300 and a latency 40
  // wide, that edge is at 228 and the name gets 228 - 14 - 58 = 156. The lower limits keep the
  // width positive in a very narrow card.
  const float wrap = std::max(std::max(latency.min.x - 14 - x0, 20.0F), 10 * UI_SCALE);
  TextSpec caption_spec = text_spec(qn::to_upper(i18n::tr(app.lang, "home_current_server")),
                                    Family::Jk600, 11, p.text_faint, 0.88F, wrap);
  caption_spec.single_line = true;
  const TextLayout caption = caption_spec.layout_job();
  const TextLayout title =
      server_title(country ? i18n::country_name(*country, app.lang)
                           : std::string(i18n::tr(app.lang, "home_choose_server")),
                   wrap);
  // Centred after layout, since the title may take one row or two.
  const float top = mid - (caption.size.y + 2 + title.size.y) / 2;
  draw_text(list, caption, {x0, top}, p.text_faint);
  draw_text(list, title, {x0, top + caption.size.y + 2}, p.text);
}

}  // namespace quorvanet::gui
