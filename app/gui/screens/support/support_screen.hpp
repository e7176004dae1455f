#pragma once

// The Support list and the New request form, the scaffold's callbacks.

#include "gui/platform/window_control.hpp"
#include "gui/shell/app.hpp"

namespace quorvanet::gui {

void support_body_frame(App& app, WindowControl& window);
void support_footer_frame(App& app, WindowControl& window);
void new_ticket_body_frame(App& app, WindowControl& window);
void new_ticket_footer_frame(App& app, WindowControl& window);

}  // namespace quorvanet::gui
