#pragma once

#include "gui/app.hpp"

namespace quorvanet::gui {

// Subject and message hold more than white space, and no request is on its way.
bool can_submit_ticket(const NewTicketForm& form);

}  // namespace quorvanet::gui
