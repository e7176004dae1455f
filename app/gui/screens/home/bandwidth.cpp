/*
 * Draws the card with the download and upload halves, each with a level meter, the current speed
 * and three totals. bandwidth_card describes both halves as data and runs the same two painters
 * over them, so the sides differ only in their values and in where the meter stands. The number
 * functions below it are plain calculations without drawing: rates come in as bytes per second and
 * are shown as megabits, while totals are bytes shown in units of 1e9. Without a connection the
 * speed is a dash and the meter is dark, but the totals still show.
 */
#include "gui/screens/home/bandwidth.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/upper_case.hpp"
#include "gui/screens/screen_text.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/image.hpp"
#include "gui/widgets/painters.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

constexpr std::uint8_t glow_alpha = 136;

enum class MeterSide : std::uint8_t { Left, Right };

struct BandwidthColumn {
  std::string_view icon;
  std::string_view label_key;
  std::uint64_t rate;
  Color color;
  double full_scale_mbps;
  MeterSide meter_side;
  std::array<std::uint64_t, 3> totals;  // today, this month, all time
};

// The order has to match BandwidthColumn::totals, since column_texts reads both with the same
// index.
constexpr std::array<std::string_view, 3> total_keys = {
    "home_bandwidth_today", "home_bandwidth_month", "home_bandwidth_total_label"};

// Draws the strip of segments at the outer edge of its half, with the unlit ones in place so that
// the full scale can be seen.
void meter(ImDrawList& list, const BandwidthColumn& column, float left, float right, float top,
           float height, bool connected) {
  const float s = UI_SCALE;
  const float x = column.meter_side == MeterSide::Left ? left + 6 * s : right - 6 * s - 8 * s;
  const float strip_top = top + 16 * s;
  const float strip_bottom = top + height - 16 * s;
  const float gap = 3 * s;
  // The height left after the gaps, shared equally; there is one gap fewer than segments. Ten
  // segments in 127 pixels with gaps of 3 would be (127 - 27) / 10 = 10 high.
  const float h = (strip_bottom - strip_top - (meter_segments - 1) * gap) / meter_segments;
  const int lit = lit_segments(connected, column.rate, column.full_scale_mbps);
  for (int i = 0; i < meter_segments; ++i) {
    // Segment 0 is the lowest, so the lit part grows upwards.
    const float bottom = strip_bottom - static_cast<float>(i) * (h + gap);
    const Rect segment{{x, bottom - h}, {x + 8 * s, bottom}};
    if (i >= lit) {
      fill_rect(list, segment, unlit_segment, CornerRadii::all(2));
      continue;
    }
    const SegmentColors colors = lit_segment_colors(i);
    // The glow goes first, so that the solid segment lies on top of it.
    fill_rect(list, segment, colors.glow, CornerRadii::all(2), 6 * s);
    fill_rect(list, segment, colors.solid, CornerRadii::all(2));
  }
}

void column_texts(ImDrawList& list, const BandwidthColumn& column, float left, float right,
                  float top, bool connected, entry::Lang lang) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  const bool meter_left = column.meter_side == MeterSide::Left;
  // The side with the meter has the wider inset: the strip ends 14 scaled pixels from the edge and
  // the text begins at 28. In the right half this is mirrored.
  const float x0 = left + (meter_left ? 28 : 22) * s;
  const float x1 = right - (meter_left ? 22 : 28) * s;
  const float y0 = top + 16 * s;

  icon(list, column.icon, {{x0, y0}, {x0 + 14 * s, y0 + 14 * s}}, column.color);
  const TextLayout label = text_spec(qn::to_upper(i18n::tr(lang, column.label_key)), Family::Jk800,
                                     11 * s, column.color, 0.12F * 11 * s)
                               .layout_job();
  draw_text(list, label, {x0 + 21 * s, y0 + 7 * s - label.size.y / 2}, column.color);

  const float speed_baseline = y0 + 52 * s;
  const TextLayout speed = text_spec(speed_text(connected, column.rate), Family::Mono700, 30 * s,
                                     p.text, -0.025F * 30 * s)
                               .layout_job();
  // Speed and unit share a baseline, so the sizes of 30 and 12 stand on one line; the unit starts
  // after the measured speed and moves with its digits.
  draw_on_baseline(list, speed, x0, speed_baseline, p.text);
  const TextLayout unit =
      text_spec(std::string(i18n::tr(lang, "unit_mbps")), Family::Jk600, 12 * s, p.text_faint)
          .layout_job();
  draw_on_baseline(list, unit, x0 + speed.size.x + 5 * s, speed_baseline, p.text_faint);

  const TextLayout gb =
      text_spec(std::string(i18n::tr(lang, "unit_gb")), Family::Jk600, 10 * s, p.text_faint)
          .layout_job();
  for (std::size_t k = 0; k < total_keys.size(); ++k) {
    // At scale 1 the baselines lie 87, 112 and 137 below y0.
    const float baseline = y0 + 72 * s + 2 + 13 * s + static_cast<float>(k) * 25 * s;
    const TextLayout amount = text_spec(gigabytes_text(column.totals[k]), Family::Mono700, 13 * s,
                                        p.text_secondary, -0.01F * 13 * s)
                                  .layout_job();
    // Each row is laid out from the right: the unit ends at x1, the amount ends 3 scaled pixels
    // before it, and the label gets what remains.
    const float amount_left = x1 - gb.size.x - 3 * s - amount.size.x;
    // The figure always shows whole; a label that would reach it ends in "…".
    TextSpec name = text_spec(qn::to_upper(i18n::tr(lang, total_keys[k])), Family::Jk700, 10 * s,
                              p.text_faint, 1 * s);
    // At least 1, so a wide amount cannot make the wrap width zero or negative.
    name.wrap_width = std::max(amount_left - 6 * s - x0, 1.0F);
    name.single_line = true;
    draw_on_baseline(list, name.layout_job(), x0, baseline, p.text_faint);
    draw_on_baseline(list, gb, x1 - gb.size.x, baseline, p.text_faint);
    draw_on_baseline(list, amount, amount_left, baseline, p.text_secondary);
  }
}

}  // namespace

// Eight bits to a byte and a million bits to a megabit: 1,250,000 bytes per second gives 10.
double mbps(std::uint64_t bytes_per_second) {
  return static_cast<double>(bytes_per_second) * 8 / 1e6;
}

std::string speed_text(bool connected, std::uint64_t bytes_per_second) {
  if (!connected) {
    return "\u2014";
  }
  const double speed = mbps(bytes_per_second);
  // Slow speeds keep one decimal, 9.94 giving "9.9"; from 10 on whole numbers are shown, and 12.5
  // gives "13".
  if (speed < 10) {
    return fmt::format("{:.1f}", speed);
  }
  // "{:.0f}" would round 12.5 to even.
  return fmt::format("{}", std::llround(speed));
}

// Two decimals below 10 and one from there on: 2,345,678,901 bytes gives "2.35" and 12,345,000,000
// gives "12.3".
std::string gigabytes_text(std::uint64_t bytes) {
  const double gb = static_cast<double>(bytes) / 1e9;
  return gb < 10 ? fmt::format("{:.2f}", gb) : fmt::format("{:.1f}", gb);
}

int lit_segments(bool connected, std::uint64_t bytes_per_second, double full_scale_mbps) {
  if (!connected) {
    return 0;
  }
  // A rate above the full scale lights the whole strip and no more. The share is rounded to the
  // nearest segment, so a very small rate may light none. full_scale_mbps must be above zero, as
  // it divides.
  const double level = std::clamp(mbps(bytes_per_second) / full_scale_mbps, 0.0, 1.0);
  return static_cast<int>(std::lround(level * meter_segments));
}

// The colour depends on the segment's place, not on the rate: the lower ones stay green when the
// level climbs into amber.
SegmentColors lit_segment_colors(int index) {
  if (index < first_amber_segment) {
    return {Color::from_straight(16, 208, 104, glow_alpha), Color::opaque(0x10D068)};
  }
  return {Color::from_straight(255, 176, 32, glow_alpha), Color::opaque(0xFFB020)};
}

void bandwidth_card(const Rect& rect, bool connected, std::uint64_t rate_down,
                    std::uint64_t rate_up, const qn::api::Usage& usage, entry::Lang lang) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  paint_card(list, rect, std::round(18 * s));
  const float cx = rect.center().x;
  draw_line(list, {cx, rect.min.y + 14 * s}, {cx, rect.max.y - 14 * s}, p.divider, 1);

  // The content has a height of its own and is centred, so a taller rectangle only adds equal
  // space above and below.
  const float height = bandwidth_card_height(s);
  const float top = rect.center().y - height / 2;
  // Each direction has its own full scale, 100 down and 30 up, so 15 megabits fill half of the
  // upload meter but only 15 percent of the download one.
  const std::array<BandwidthColumn, 2> columns = {
      BandwidthColumn{"arrow-down",
                      "home_bandwidth_download",
                      rate_down,
                      p.accent,
                      100,
                      MeterSide::Left,
                      {usage.today_down, usage.month_down, usage.total_down}},
      BandwidthColumn{"arrow-up",
                      "home_bandwidth_upload",
                      rate_up,
                      p.accent_soft,
                      30,
                      MeterSide::Right,
                      {usage.today_up, usage.month_up, usage.total_up}},
  };
  // The left and right edges of the halves, in the order of the columns, as the loop pairs them by
  // index.
  const std::array<std::pair<float, float>, 2> spans = {std::pair{rect.min.x, cx},
                                                        std::pair{cx, rect.max.x}};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    meter(list, columns[i], spans[i].first, spans[i].second, top, height, connected);
    column_texts(list, columns[i], spans[i].first, spans[i].second, top, connected, lang);
  }
}

}  // namespace quorvanet::gui
