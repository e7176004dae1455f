#pragma once

// The Servers screen's pieces: the compact layout draws them as one column
// (`compact_server_list` in content.hpp), the wide layout's grid reuses them.
// Sizes are unscaled unless a widget scales itself.

#include <imgui.h>

#include <string_view>

#include "api/records/catalogue.hpp"
#include "gui/platform/window_control.hpp"
#include "gui/shell/app.hpp"
#include "gui/theme/palette.hpp"

namespace quorvanet::gui {

// The back control, the title and the Test button in one row `width` wide.
void servers_title_row(App& app, WindowControl& window, float width);
// The wide layout's title with the number of locations under it.
void servers_count_header(float width, Lang lang, const Palette& palette, std::size_t count);
// The wrapping row of region chips in `width`; a click sets `region_filter`.
void region_chips(App& app, WindowControl& window, float width);
// One country's card, `width` × 60 at the cursor; true in the frame it was clicked.
bool server_row(App& app, WindowControl& window, const qn::api::Country& country, bool compact,
                float width);
ImVec2 server_test_button_size(const App& app);
// The latency test's button at the cursor.
void server_test_button(App& app, WindowControl& window);

}  // namespace quorvanet::gui
