#pragma once

// The pieces both home layouts draw around the connect button: the status texts,
// the uptime line and the current-server card's content.

#include <string>

#include "gui/app.hpp"
#include "gui/color.hpp"

namespace quorvanet::gui {

struct StatusTexts {
  std::string eyebrow;
  std::string sub;
  Color eyebrow_color;
};

// The state's eyebrow and sub text; `compact` picks the sub text that says "tap".
StatusTexts connection_status_texts(const App& app, bool compact);

// HH:MM:SS of the whole seconds from `since` to `now` (0 when `since` lies ahead);
// the hours are not wrapped and may take three digits.
std::string uptime_text(Instant since, Instant now);

}  // namespace quorvanet::gui
