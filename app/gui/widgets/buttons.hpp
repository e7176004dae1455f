#pragma once

// The buttons of the current ImGui window: the pill `button` in three sizes, the
// full-width `primary_button` with a busy state, the square back button and the
// row of back button and title at the top of stacked screens. Sizes are × UI_SCALE.

#include <cstdint>
#include <optional>
#include <string_view>

#include "gui/platform/window_control.hpp"
#include "gui/widgets/response.hpp"

namespace quorvanet::gui {

enum class ButtonStyle : std::uint8_t { Primary, Secondary };
enum class ButtonSize : std::uint8_t { Small, Medium, Large };

// A pill as wide as its label (or the available width); a disabled one senses hover
// only and looks faded.
Response button(std::string_view label, ButtonStyle style, ButtonSize size,
                std::optional<std::string_view> icon, bool full_width, bool enabled);

// The full-width call to action. While `busy` it shows only a spinner, which keeps
// `window` redrawing, and takes no click.
Response primary_button(WindowControl& window, std::string_view label,
                        std::optional<std::string_view> leading_icon,
                        std::optional<std::string_view> trailing_icon, bool enabled, bool busy);

Response back_button();

// The back button and the title (ExtraBold at `size`, already scaled) in one row;
// true in the frame the back button was clicked.
bool back_header(std::string_view title, float size);

}  // namespace quorvanet::gui
