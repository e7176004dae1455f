#pragma once

// The Redeem screen's body and footer, the scaffold's callbacks.

#include "gui/platform/window_control.hpp"
#include "gui/shell/app.hpp"

namespace quorvanet::gui {

void redeem_body_frame(App& app, WindowControl& window);
void redeem_footer_frame(App& app, WindowControl& window);

}  // namespace quorvanet::gui
