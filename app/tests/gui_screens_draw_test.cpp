// The Devices, Payment and Ticket screens drawn in headless frames: which parts
// appear for a state, and where the user's own message bubble sits.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gui/screens/payment/payment_screen.hpp"
#include "gui/screens/ticket/ticket_screen.hpp"
#include "gui/shell/content.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/sense.hpp"
#include "tests/app_rig.hpp"
#include "tests/widget_rig.hpp"

namespace quorvanet::gui {
namespace {

using test::CountingWindow;
using test::WidgetRig;

class ScreensDrawTest : public ::testing::Test {
 protected:
  // Recording of item rectangles is a switch shared by the whole test program. It is on only while
  // a fixture lives, and the destructor turns it off so that other tests run without it.
  ScreensDrawTest() : app(start.start()) { item_rects_for_test().enabled = true; }
  ~ScreensDrawTest() override { item_rects_for_test().enabled = false; }

  // The ids sensed in one frame of `draw` (which senses at least one).
  std::vector<std::string> frame_ids(const std::function<void()>& draw) {
    rig.frame(draw);
    std::vector<std::string> ids;
    // An id can occur several times, one for each row of a list, so all of them are kept and
    // count() tells how many there were.
    for (const auto& [id, rect] : item_rects_for_test().items()) {
      ids.push_back(id);
    }
    return ids;
  }
  int count(const std::vector<std::string>& ids, std::string_view id) {
    return static_cast<int>(std::ranges::count(ids, id));
  }

  WidgetRig rig;
  CountingWindow window;
  // Declared before `app` because the constructor builds `app` from it.
  test::StartRig start;
  App app;
};

// A single plan that can be paid by one method, enough for the payment footer to have something to
// draw.
qn::api::Plan card_plan() {
  qn::api::Plan plan;
  plan.slug = "y1";
  plan.duration_days = 365;
  plan.price = 49.99;
  plan.payment_methods.push_back({"card", "Card", {}, "card", {}, {}});
  return plan;
}

TEST_F(ScreensDrawTest, PaymentFooterOnlyWhileChoosing) {
  app.payment.plans = loadable::Loaded<std::vector<qn::api::Plan>>{{card_plan()}};
  auto footer = [&] { payment_footer_frame(app, window); };
  rig.frame(footer);
  const auto drawn_choosing = WidgetRig::drawn().size();
  EXPECT_GT(drawn_choosing, 0u);

  // The plans stay loaded, so the link alone is what hides the footer.
  app.payment.checkout_link = "https://pay.example/1";
  rig.frame(footer);
  EXPECT_EQ(WidgetRig::drawn().size(), 0u);

  // The link goes first, so that the empty footer below is due to the loading plans and to nothing
  // else.
  app.payment.checkout_link.reset();
  app.payment.plans = loadable::Loading{};
  rig.frame(footer);
  EXPECT_EQ(WidgetRig::drawn().size(), 0u);
}

// A ticket with two messages, the user's first and then support's. The user's is 80 × 5 = 400
// characters long, so that it has to wrap. The status is the caller's, as the footer depends on
// it.
qn::api::TicketDetailResponse thread(std::string status) {
  qn::api::TicketDetailResponse d;
  d.ticket = {"A1", "t-1", "VPN drops", "connection", std::move(status), "today"};
  std::string long_text;
  for (int i = 0; i < 80; ++i) {
    long_text += "word ";
  }
  d.messages = {{"user", "10:00", long_text}, {"support", "10:05", "Hello"}};
  return d;
}

TEST_F(ScreensDrawTest, TicketFooterOnlyForAnOpenLoadedTicket) {
  auto footer = [&] { ticket_footer_frame(app, window); };
  struct Case {
    const char* name;
    Loadable<qn::api::TicketDetailResponse> detail;
    bool drawn;
  };
  // The status is compared exactly, so only the lower-case "closed" takes the footer away and any
  // other text counts as open. A ticket that is not loaded has no footer either.
  const std::vector<Case> cases = {
      {"open", loadable::Loaded<qn::api::TicketDetailResponse>{thread("open")}, true},
      {"answered", loadable::Loaded<qn::api::TicketDetailResponse>{thread("answered")}, true},
      {"Closed is not closed", loadable::Loaded<qn::api::TicketDetailResponse>{thread("Closed")},
       true},
      {"closed", loadable::Loaded<qn::api::TicketDetailResponse>{thread("closed")}, false},
      {"loading", loadable::Loading{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.support.ticket_detail = c.detail;
    rig.frame(footer);
    EXPECT_EQ(!WidgetRig::drawn().empty(), c.drawn);
  }
}

TEST_F(ScreensDrawTest, TheUsersBubbleIsOnTheRightAndNoWiderThanTheLimit) {
  app.support.ticket_detail = loadable::Loaded<qn::api::TicketDetailResponse>{thread("open")};
  rig.frame([&] { ticket_thread_body(app, window); });
  const Palette& p = current_palette();
  // The thread's column keeps 20 free on both sides of the display.
  const float column = ImGui::GetIO().DisplaySize.x - 40;
  // The bubbles are told apart by fill: accent for the user, surface_raised for support. Anything
  // else drawn in one of these colours would widen the bounds measured here.
  const Rect mine = WidgetRig::bounds(WidgetRig::drawn(), test::coloured(p.accent));
  EXPECT_NEAR(mine.max.x, 20 + column, 1);
  EXPECT_LE(mine.width(), std::floor(0.86F * column));
  EXPECT_GT(mine.width(), 0.7F * column);  // the long text wrapped near the limit
  const Rect theirs = WidgetRig::bounds(WidgetRig::drawn(), test::coloured(p.surface_raised));
  EXPECT_NEAR(theirs.min.x, 20, 1);
  // Messages run downwards in list order, so support's later answer starts below the user's
  // bubble.
  EXPECT_GT(theirs.min.y, mine.max.y);
}

TEST_F(ScreensDrawTest, AnsweredReplyEmptiesTheFieldThatIsStillBeingTyped) {
  app.support.ticket_detail = loadable::Loaded<qn::api::TicketDetailResponse>{thread("open")};
  auto footer = [&] { ticket_footer_frame(app, window); };
  // The field has to be drawn once before its rectangle can be looked up. The rectangle is copied,
  // as later frames record anew.
  rig.frame(footer);
  const Rect field = *item_rects_for_test().find("ticket-reply");
  rig.click(field.center(), footer);
  // Typed characters go to the focused field in the next frame, which is why the click comes
  // before them.
  ImGui::GetIO().AddInputCharactersUTF8("thanks");
  rig.frame(footer);
  ASSERT_EQ(app.ticket_reply.reply_text, "thanks");

  start.send_event(qn::backend::event::TicketReplied{thread("open").ticket.slug, thread("open")});
  app.handle_backend_events();
  rig.frame(footer);
  // While a text field is active ImGui edits a buffer of its own and would write the old text
  // back. An empty reply_text after another frame shows that this buffer was dropped too.
  EXPECT_EQ(app.ticket_reply.reply_text, "");
  rig.click(field.center(), footer);
  ImGui::GetIO().AddInputCharactersUTF8("x");
  rig.frame(footer);
  // Only the new letter: nothing of "thanks" was left in the widget to come back with the next
  // key.
  EXPECT_EQ(app.ticket_reply.reply_text, "x");
}

// An active device whose name is made from its id; only `current` decides whether it can be
// removed.
qn::api::DeviceInfo listed_device(std::int64_t id, bool current) {
  qn::api::DeviceInfo d;
  d.id = id;
  d.name = "Device " + std::to_string(id);
  d.current = current;
  d.active = true;
  return d;
}

TEST_F(ScreensDrawTest, NoRemoveOnTheCurrentDeviceAndTheConfirmationPair) {
  qn::api::DevicesResponse response;
  response.devices = {listed_device(1, true), listed_device(2, false), listed_device(3, false)};
  app.devices.devices = loadable::Loaded<qn::api::DevicesResponse>{response};
  auto draw = [&] { show_devices_screen(app, window); };
  auto ids = frame_ids(draw);
  // Three devices, one of them current, leave two Remove buttons.
  EXPECT_EQ(count(ids, "dev-rm"), 2);
  EXPECT_EQ(count(ids, "dev-yes"), 0);

  response.devices = {listed_device(1, true)};
  app.devices.devices = loadable::Loaded<qn::api::DevicesResponse>{response};
  ids = frame_ids(draw);
  EXPECT_EQ(count(ids, "dev-rm"), 0);

  response.devices = {listed_device(1, true), listed_device(2, false), listed_device(3, false)};
  app.devices.devices = loadable::Loaded<qn::api::DevicesResponse>{response};
  // This is a device's id and not its position. That row swaps its Remove for the confirmation
  // pair, so one plain Remove is left, on the row of device 2.
  app.devices.confirm_remove = 3;
  ids = frame_ids(draw);
  EXPECT_EQ(count(ids, "dev-rm"), 1);
  EXPECT_EQ(count(ids, "dev-yes"), 1);
  EXPECT_EQ(count(ids, "dev-cancel"), 1);
  // The filled Remove stands left of Cancel on the third row.
  const Rect yes = *item_rects_for_test().find("dev-yes");
  const Rect cancel = *item_rects_for_test().find("dev-cancel");
  const Rect other = *item_rects_for_test().find("dev-rm");
  EXPECT_LT(yes.max.x, cancel.min.x);
  EXPECT_NEAR(yes.center().y, cancel.center().y, 0.5F);
  // Device 2 is listed above device 3, so the remaining plain Remove has to be higher up than the
  // pair.
  EXPECT_LT(other.center().y, yes.center().y);
}

}  // namespace
}  // namespace quorvanet::gui
