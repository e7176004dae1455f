/*
 * Decides whether a reply may go out and sends it, marking it as under way so that a second press
 * is refused until the mark is cleared.
 */
#include "gui/screens/ticket/reply_form.hpp"

#include <string>

#include "base/text.hpp"

namespace quorvanet::gui {

bool can_send_reply(const TicketReplyForm& form) {
  return !form.reply_sending && !qn::trim_white_space(form.reply_text).empty();
}

void App::send_reply() {
  // The slug to answer comes from the open ticket screen.
  const auto* ticket = std::get_if<screen::Ticket>(&screen);
  if (ticket == nullptr || !loaded_value(support.ticket_detail) || !can_send_reply(ticket_reply)) {
    return;
  }
  ticket_reply.reply_sending = true;
  // The field keeps its text until the answer.
  send(qn::backend::command::ReplyTicket{
      ticket->slug, std::string(qn::trim_white_space(ticket_reply.reply_text))});
}

}  // namespace quorvanet::gui
