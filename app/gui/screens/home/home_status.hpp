#pragma once

// The pieces both home layouts draw around the connect button: the status texts,
// the uptime line and the current-server card's content.

#include <string>

#include "gui/platform/paint.hpp"
#include "gui/shell/app.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/theme/color.hpp"

namespace quorvanet::gui {

struct StatusTexts {
  std::string eyebrow;
  std::string sub;
  Color eyebrow_color;
};

// The state's eyebrow and sub text; `compact` picks the sub text that says "tap".
StatusTexts connection_status_texts(const App& app, bool compact);

// The eyebrow (upper-cased, spaced wide) and the sub text as a heading, both
// centred in `wrap`.
struct StatusLayouts {
  TextLayout eyebrow;
  TextLayout sub;
  Color eyebrow_color;
  float height() const { return eyebrow.size.y + 6 + sub.size.y; }  // with the gap between
};
StatusLayouts status_layouts(const StatusTexts& texts, float wrap);
// Paints them with the box's top-left at `at`, the gap between them.
void paint_status(const StatusLayouts& status, ImVec2 at);

// HH:MM:SS of the whole seconds from `since` to `now` (0 when `since` lies ahead);
// the hours are not wrapped and may take three digits.
std::string uptime_text(Instant since, Instant now);

// "Uptime · 01:02:05" centred on `center_x`, its baseline 4.5 below `y`; nothing
// unless connected.
void uptime_row(const App& app, float center_x, float y);

// The current country's badge, name and latency with a chevron, in `inner` (the
// card without its padding); the card itself and its click are the caller's.
void current_server_card(const App& app, const Rect& inner);

}  // namespace quorvanet::gui
