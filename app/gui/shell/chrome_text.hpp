#pragma once

// The chrome's two texts: the product name in the title bar and the labels of the
// compact tab bar.

#include <imgui.h>

#include <optional>
#include <string_view>

#include "gui/platform/paint.hpp"
#include "gui/theme/color.hpp"

namespace quorvanet::gui {

// "Quorvanet": Bold 12, letter spacing 0.12, vertically centred in the bar; its
// left edge at `left`, or centred in the bar without one.
void draw_title_text(ImDrawList& list, const Rect& bar, std::optional<float> left, Color color);

// A tab label (already translated) of size 11, Bold when selected, else Regular;
// centred on `center_x`, its top at `top`.
void draw_tab_label(ImDrawList& list, std::string_view text, float center_x, float top,
                    bool selected, Color color);

}  // namespace quorvanet::gui
