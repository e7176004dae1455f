#pragma once

// The list row of the Account and Settings tabs: an icon tile, a label, an optional
// value and what ends the row on the right.

#include <optional>
#include <string_view>
#include <variant>

#include "gui/platform/window_control.hpp"
#include "gui/theme/tone.hpp"
#include "gui/widgets/response.hpp"

namespace quorvanet::gui {

namespace row_trailing {
struct Chevron {};
struct Switch {
  bool on = false;
};
struct Icon {
  std::string_view name;
};
struct Empty {};
}  // namespace row_trailing

using RowTrailing = std::variant<row_trailing::Chevron, row_trailing::Switch, row_trailing::Icon,
                                 row_trailing::Empty>;

// One row `width` wide and 64 × s high at the cursor, sensed for clicks (a keyboard
// activation counts as one) under the label. A switch eases between its states and
// asks `window` for frames while it moves.
Response link_row(WindowControl& window, std::string_view icon_name, std::string_view label,
                  float width, std::optional<std::string_view> value, Tone tone,
                  const RowTrailing& trailing);

}  // namespace quorvanet::gui
