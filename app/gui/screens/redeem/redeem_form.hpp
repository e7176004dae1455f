#pragma once

#include "gui/shell/app.hpp"

namespace quorvanet::gui {

// The code holds more than white space.
bool can_submit_redeem(const RedeemForm& form);

}  // namespace quorvanet::gui
