#include "gui/screens/support/new_ticket_form.hpp"

#include <string>

#include "base/text.hpp"

namespace quorvanet::gui {

bool can_submit_ticket(const NewTicketForm& form) {
  return !qn::trim_white_space(form.subject).empty() && !qn::trim_white_space(form.message).empty();
}

void App::submit_ticket() {
  if (new_ticket.submitting || !can_submit_ticket(new_ticket)) {
    return;
  }
  new_ticket.submitting = true;
  new_ticket.error.reset();
  // Inner blanks and line breaks of the message stay; the category goes as chosen.
  send(qn::backend::command::CreateTicket{std::string(qn::trim_white_space(new_ticket.subject)),
                                          new_ticket.category,
                                          std::string(qn::trim_white_space(new_ticket.message))});
}

}  // namespace quorvanet::gui
