#pragma once

// The Payment screen's body and footer, the scaffold's callbacks.

#include "gui/platform/window_control.hpp"
#include "gui/shell/app.hpp"

namespace quorvanet::gui {

void payment_body_frame(App& app, WindowControl& window);
// Nothing while waiting for a payment or without a loaded choice.
void payment_footer_frame(App& app, WindowControl& window);

}  // namespace quorvanet::gui
