#pragma once

#include "gui/shell/app.hpp"

namespace quorvanet::gui {

// The reply holds more than white space and none is on its way.
bool can_send_reply(const TicketReplyForm& form);

}  // namespace quorvanet::gui
