// The Redeem, Support and Ticket screens without a window: the status looks and
// category labels, when the forms may send, and what they post over channels the
// test holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/screens/redeem/redeem_form.hpp"
#include "gui/screens/support/new_ticket_form.hpp"
#include "gui/screens/support/ticket_look.hpp"
#include "gui/screens/ticket/reply_form.hpp"
#include "tests/app_rig.hpp"

namespace quorvanet::gui {
namespace {

namespace cmd = qn::backend::command;
using qn::backend::BackendCommand;

// Matching is by the exact string: "Closed" with a capital and "closed " with a trailing space
// both take the open look. An empty or unknown status falls back to it too, so a ticket is never
// left without a look.
TEST(TicketLook, OnlyTheExactStatusesHaveLooksOfTheirOwn) {
  struct Case {
    const char* status;
    std::string_view key;
    // A pointer to a Palette member says which entry is meant without choosing the light or the
    // dark palette. The check below therefore compares entries, not colours: two entries of equal
    // colour would still differ.
    Color Palette::*fill;
  };
  const std::vector<Case> cases = {
      {"closed", "support_status_closed", &Palette::success_tint},
      {"answered", "support_status_answered", &Palette::accent_tint},
      {"open", "support_status_open", &Palette::warning_tint},
      {"Closed", "support_status_open", &Palette::warning_tint},
      {"closed ", "support_status_open", &Palette::warning_tint},
      {"", "support_status_open", &Palette::warning_tint},
      {"pending", "support_status_open", &Palette::warning_tint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const TicketStatusLook look = ticket_status_look(c.status);
    EXPECT_EQ(look.text_key, c.key);
    EXPECT_EQ(look.fill, c.fill);
  }
  // The ink is the text colour that goes with the fill; "x" stands for the fallback case.
  EXPECT_EQ(ticket_status_look("closed").ink, &Palette::success);
  EXPECT_EQ(ticket_status_look("answered").ink, &Palette::accent);
  EXPECT_EQ(ticket_status_look("x").ink, &Palette::warning);
}

// Categories are matched by case as well, so "Billing" gets the label for "Other", as "refund" and
// the empty category do.
TEST(TicketLook, CategoryLabels) {
  EXPECT_EQ(ticket_category_label(Lang::En, "billing"), "Billing");
  EXPECT_EQ(ticket_category_label(Lang::En, "refund"), "Other");
  EXPECT_EQ(ticket_category_label(Lang::En, "Billing"), "Other");
  EXPECT_EQ(ticket_category_label(Lang::Ru, ""), "Другое");
}

// The order of the members matters: app is built from rig.start(), so rig must be declared first,
// and it is then destroyed after app. The result of sent() is dropped in the constructor; the call
// takes away what starting the app posted, so that a test compares just its own commands.
struct FormsRig {
  FormsRig() : app(rig.start()) { rig.sent(); }
  test::StartRig rig;
  App app;
};

// Each case submits twice and expects one command at most. After the first call redeem_submitting
// is set, which makes the second do nothing.
TEST(RedeemSubmit, TrimsSendsAsTypedAndOnce) {
  struct Case {
    const char* typed;
    std::vector<BackendCommand> want;
  };
  // Trimming also takes the ideographic space U+3000, not just ASCII blanks, while the space
  // inside "x y" stays. Case is kept as typed.
  const std::vector<Case> cases = {
      {" abc-DEF ", {cmd::RedeemCode{"abc-DEF"}}},
      {"\u3000x y\t\n", {cmd::RedeemCode{"x y"}}},
      {"   ", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    FormsRig r;
    r.app.redeem.redeem_code = c.typed;
    r.app.redeem.redeem_error = "old";
    EXPECT_EQ(can_submit_redeem(r.app.redeem), !c.want.empty());
    r.app.submit_redeem_code();
    r.app.submit_redeem_code();
    EXPECT_EQ(r.rig.sent(), c.want);
    EXPECT_EQ(r.app.redeem.redeem_submitting, !c.want.empty());
    // The old error is cleared only when a code is really sent; a blank field leaves "old" in
    // place.
    EXPECT_EQ(r.app.redeem.redeem_error.has_value(), c.want.empty());
    // The trimmed text goes into the command alone, so the user's field does not change under the
    // cursor.
    EXPECT_EQ(r.app.redeem.redeem_code, c.typed);
  }
}

// Only the ends are trimmed: the two spaces in "No  handshake", the empty line and the space
// before "second" all survive. The category "refund" has no label of its own, yet it is sent
// unchanged.
TEST(TicketSubmit, TrimsKeepsInnerLineBreaksAndTheCategory) {
  FormsRig r;
  r.app.new_ticket.category = "refund";
  r.app.new_ticket.subject = "  No  handshake \n";
  r.app.new_ticket.message = "\n First line\n\n second  line \t";
  r.app.new_ticket.error = "old";
  r.app.submit_ticket();
  r.app.submit_ticket();
  EXPECT_EQ(r.rig.sent(), (std::vector<BackendCommand>{cmd::CreateTicket{
                              "No  handshake", "refund", "First line\n\n second  line"}}));
  EXPECT_TRUE(r.app.new_ticket.submitting);
  EXPECT_FALSE(r.app.new_ticket.error);
  EXPECT_EQ(r.app.new_ticket.subject, "  No  handshake \n");
}

// In the third case the button stays enabled while a ticket is being sent, yet nothing goes out:
// can_submit_ticket looks at the text alone, and submit_ticket itself must refuse the second send.
TEST(TicketSubmit, BlankFieldsKeepTheButtonOff) {
  struct Case {
    const char* subject;
    const char* message;
    bool submitting;
    bool enabled;
    bool sends;
  };
  const std::vector<Case> cases = {
      {"s", "m", false, true, true},       {" s ", "\nm\n", false, true, true},
      {"s", "m", true, true, false},       {"  ", "m", false, false, false},
      {"s", "\n\t ", false, false, false}, {"", "", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.subject) + "|" + c.message);
    FormsRig r;
    r.app.new_ticket.subject = c.subject;
    r.app.new_ticket.message = c.message;
    r.app.new_ticket.submitting = c.submitting;
    EXPECT_EQ(can_submit_ticket(r.app.new_ticket), c.enabled);
    r.app.submit_ticket();
    EXPECT_EQ(r.rig.sent().size(), c.sends ? 1u : 0u);
  }
}

// Fills in just the slug and the status; the other fields keep their defaults.
qn::api::TicketDetailResponse detail(std::string slug, std::string status) {
  qn::api::TicketDetailResponse d;
  d.ticket.slug = std::move(slug);
  d.ticket.status = std::move(status);
  return d;
}

// Unlike the new ticket form, can_send_reply is false while a reply is on its way. It knows
// nothing of the ticket, though: with none loaded it still says yes, and send_reply is what holds
// the message back.
TEST(TicketReply, CanSendAndWhereTheReplyGoes) {
  struct Case {
    const char* name;
    Loadable<qn::api::TicketDetailResponse> shown;
    const char* text;
    bool sending;
    bool can_send;
    std::vector<BackendCommand> want;
    // Cases that leave this out are on ticket t-42, the same one the loaded detail describes.
    Screen screen = screen::Ticket{"t-42"};
  };
  const auto loaded = loadable::Loaded<qn::api::TicketDetailResponse>{detail("t-42", "open")};
  const std::vector<Case> cases = {
      {"trimmed, to the open ticket",
       loaded,
       "  thanks,\n it works  ",
       false,
       true,
       {cmd::ReplyTicket{"t-42", "thanks,\n it works"}}},
      {"blanks", loaded, " \n ", false, false, {}},
      {"empty", loaded, "", false, false, {}},
      {"already sending", loaded, "more", true, false, {}},
      {"no ticket loaded", loadable::Loading{}, "hello", false, true, {}},
      // Whatever detail is held, the reply goes to the ticket on screen.
      {"to the screen's ticket, not the held one",
       loaded,
       "hello",
       false,
       true,
       {cmd::ReplyTicket{"t-7", "hello"}},
       screen::Ticket{"t-7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FormsRig r;
    r.app.screen = c.screen;
    r.app.support.ticket_detail = c.shown;
    r.app.ticket_reply.reply_text = c.text;
    r.app.ticket_reply.reply_sending = c.sending;
    EXPECT_EQ(can_send_reply(r.app.ticket_reply), c.can_send);
    r.app.send_reply();
    // The second call must add nothing, and the typed text is still there afterwards, so clearing
    // it is not the job of send_reply.
    r.app.send_reply();
    EXPECT_EQ(r.rig.sent(), c.want);
    EXPECT_EQ(r.app.ticket_reply.reply_text, c.text);
  }
}

}  // namespace
}  // namespace quorvanet::gui
