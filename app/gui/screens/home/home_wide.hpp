#pragma once

// The wide layout's body for Home (the connect hero beside the traffic and
// quick-connect cards) and for Servers (the country grid with region chips).

#include <cstddef>
#include <string>
#include <vector>

#include "api/records/catalogue.hpp"
#include "gui/screens/servers/latency.hpp"

namespace quorvanet::gui {

// Between the hero column and the column beside it.
inline constexpr float home_column_gap = 20;

// The narrowest column beside the hero that holds the traffic figures and country
// names; a narrower body stacks the cards under the hero instead.
inline constexpr float min_side_column = 300;

// The connect hero's share of `width`: a little more than the other column's, or
// the whole width when the other column would be narrower than min_side_column.
float hero_width(float width);

// Where the Home body's pieces go for a body `width` × `height` whose status texts
// are `status_height` high; every y is from the row's top.
struct HomeWideLayout {
  bool stacked;  // the traffic and quick-connect cards below the hero, full width
  float hero_width;
  float row_height;  // the hero's height
  float height;      // the whole body's
  float gap;         // the free height shared by the hero's three gaps
  float button_top;  // the button block's top; the button itself is 18 lower
  float uptime_y;
  float server_card_top;
  float side_top;       // the traffic card's column: beside the hero, or below it
  float bandwidth_top;  // from side_top
};
HomeWideLayout home_wide_layout(float width, float height, float status_height, float scale);

// The rows a quick-connect list `list_height` high shows of `entries`.
struct QuickRows {
  std::size_t count;
  float height;
};
QuickRows quick_connect_rows(float list_height, std::size_t entries);

// The recent countries that are listed, most recent first; then the others by
// latency, unmeasured last, ties in list order.
std::vector<qn::api::Country> quick_connect_entries(const std::vector<qn::api::Country>& countries,
                                                    const std::vector<std::string>& recent,
                                                    const Latencies& latencies);

struct ServerGrid {
  int columns;
  float card_width;
};
ServerGrid server_grid(float width);

}  // namespace quorvanet::gui
