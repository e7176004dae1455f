#pragma once

#include "gui/app.hpp"

namespace quorvanet::gui {

// The code holds more than white space.
bool can_submit_redeem(const RedeemForm& form);

}  // namespace quorvanet::gui
