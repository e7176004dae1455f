#pragma once

#include "gui/shell/app.hpp"

namespace quorvanet::gui {

// Subject and message hold more than white space: the submit button is enabled.
bool can_submit_ticket(const NewTicketForm& form);

}  // namespace quorvanet::gui
