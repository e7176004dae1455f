/*
 * Works out sizes, positions and order for the wide Home body and the country grid, without
 * drawing or keeping state between calls. The body's layout starts from the hero's width, because
 * that decides whether the cards sit beside the hero or below it. The vertical positions then
 * follow from fixed block heights and one gap that absorbs the free height. The quick-connect
 * helpers are independent of that: one orders the countries, the other fits a number of rows into
 * a given list height.
 */
#include <algorithm>
#include <cmath>

#include "gui/screens/home/bandwidth.hpp"
#include "gui/screens/home/home_wide.hpp"
#include "i18n/countries.hpp"

namespace quorvanet::gui {

namespace {

constexpr float hero_top_inset = 28;
constexpr float hero_bottom_inset = 20;
constexpr float button_block = 224;
constexpr float uptime_height = 18;
constexpr float server_card_height = 72;
constexpr float quick_connect_min_height = 196;
constexpr float quick_row_pitch = 52;
// Below the hero: the caption band, five rows and the bottom inset.
constexpr float stacked_quick_connect_height = 34 + 5 * quick_row_pitch + 6;
constexpr float grid_gap = 10;
constexpr float grid_pitch = 310;

}  // namespace

float hero_width(float width) {
  // The two columns share the width as 1.05 to 1. At 1020 the hero gets floor(512.2) = 512 and the
  // other column 488. At 620 the other column would get 293, under the minimum, so the full 620 is
  // returned.
  const float hero = std::floor(1.05F * (width - home_column_gap) / 2.05F);
  return width - home_column_gap - hero < min_side_column ? width : hero;
}

HomeWideLayout home_wide_layout(float width, float height, float status_height, float scale) {
  HomeWideLayout layout{};
  layout.hero_width = hero_width(width);
  // Exact comparison is enough: hero_width returns `width` itself when stacking, and otherwise
  // leaves at least 320 beside the hero.
  layout.stacked = layout.hero_width == width;
  const float bandwidth = bandwidth_card_height(scale);
  // 428 is both insets (28 + 20), the fixed blocks without the status (224 + 18 + 72) and three
  // gaps of 22. 216 is the column gap plus the quick-connect card's minimum of 196. Change these
  // sums together with the constants.
  layout.row_height = layout.stacked ? std::max(height, status_height + 428)
                                     : std::max({height, status_height + 428, 216 + bandwidth});
  const float fixed = button_block + status_height + uptime_height + server_card_height;
  // With a row of 600 and a status of 60 the fixed blocks take 374, so each gap is (600 - 48 -
  // 374) / 3 = 59.3.
  layout.gap =
      std::max((layout.row_height - hero_bottom_inset - hero_top_inset - fixed) / 3, float{22});
  layout.button_top = hero_top_inset + status_height + layout.gap;
  // The centre of the uptime line, not its top, hence the half height.
  layout.uptime_y = layout.button_top + button_block + layout.gap + uptime_height / 2;
  // The uptime sits a gap below the button block and a gap above the card.
  layout.server_card_top =
      std::min(layout.row_height - hero_bottom_inset - server_card_height,
               layout.button_top + button_block + 2 * layout.gap + uptime_height);
  if (layout.stacked) {
    layout.side_top = layout.row_height + home_column_gap;
    layout.bandwidth_top = 0;
    layout.height = layout.side_top + bandwidth + home_column_gap + stacked_quick_connect_height;
  } else {
    layout.side_top = 0;
    // Half of what both cards and the gap between them leave free. A row of 600 with a bandwidth
    // card of 200 gives (600 - 20 - 200 - 196) / 2 = 92.
    layout.bandwidth_top =
        std::max(layout.row_height - home_column_gap - bandwidth - quick_connect_min_height, 0.0F) /
        2;
    layout.height = layout.row_height;
  }
  return layout;
}

QuickRows quick_connect_rows(float list_height, std::size_t entries) {
  // A height of 230 allows floor(4.4) = 4 rows. Fewer than three are returned only when there are
  // fewer entries.
  const auto allowed = static_cast<std::size_t>(
      std::clamp(std::floor(list_height / quick_row_pitch), float{3}, float{5}));
  const std::size_t count = std::min(allowed, entries);
  // The rows stretch to fill the list, so four rows in 230 are 57.5 high each. An empty list must
  // not reach the division.
  return {count, count == 0 ? 0 : list_height / static_cast<float>(count)};
}

std::vector<qn::api::Country> quick_connect_entries(const std::vector<qn::api::Country>& countries,
                                                    const std::vector<std::string>& recent,
                                                    const Latencies& latencies) {
  std::vector<qn::api::Country> entries;
  for (const auto& code : recent) {
    const auto found = std::ranges::find(countries, code, &qn::api::Country::country);
    // A recent code that is no longer in the list is skipped.
    if (found != countries.end()) {
      entries.push_back(*found);
    }
  }
  // Must be taken before the other countries are appended: it marks where the sorted part begins.
  const auto recent_count = static_cast<std::ptrdiff_t>(entries.size());
  for (const auto& country : countries) {
    if (std::ranges::find(recent, country.country) == recent.end()) {
      entries.push_back(country);
    }
  }
  // Only the tail is sorted, so the recent countries keep their order. The comparator points at
  // `latencies` and must not outlive this call.
  std::stable_sort(entries.begin() + recent_count, entries.end(),
                   [order = i18n::less_by_mapped_value{&latencies}](const qn::api::Country& a,
                                                                    const qn::api::Country& b) {
                     return order(a.country, b.country);
                   });
  return entries;
}

ServerGrid server_grid(float width) {
  // n cards have only n - 1 gaps, so one gap is added before dividing by the pitch. A width of 940
  // gives floor(950 / 310) = 3 columns, each floor(920 / 3) = 306 wide.
  const int columns = std::max(1, static_cast<int>(std::floor((width + grid_gap) / grid_pitch)));
  const auto n = static_cast<float>(columns);
  return {columns, std::floor((width - (n - 1) * grid_gap) / n)};
}

}  // namespace quorvanet::gui
