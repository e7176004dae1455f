#pragma once

// One support request as a conversation, the scaffold's callbacks.

#include "gui/platform/window_control.hpp"
#include "gui/shell/app.hpp"

namespace quorvanet::gui {

void ticket_thread_body(App& app, WindowControl& window);
// Nothing unless a ticket is loaded and not closed.
void ticket_footer_frame(App& app, WindowControl& window);

}  // namespace quorvanet::gui
