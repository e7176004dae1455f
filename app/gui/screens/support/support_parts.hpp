#pragma once

// Pieces the Support screen shares with the ticket thread: the spinner block and
// the status badge.

#include <imgui.h>

#include <string_view>

#include "entry/args.hpp"
#include "gui/platform/paint.hpp"
#include "gui/platform/window_control.hpp"

namespace quorvanet::gui {

// Takes `width` × 120 and spins in its middle.
void loading_block(WindowControl& window, float width);

// The badge's outer size for the status.
ImVec2 ticket_status_layout(std::string_view status, entry::Lang lang);
void ticket_status_badge(ImDrawList& list, const Rect& rect, std::string_view status,
                         entry::Lang lang);

}  // namespace quorvanet::gui
