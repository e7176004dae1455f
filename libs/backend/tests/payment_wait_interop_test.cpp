/*
 * Tests how the wait for a payment ends, from the rule alone up to the whole back end. The rule
 * that weighs an account status against the baseline is called directly, then the polling task
 * runs on the fixture's own io_context, then commands drive the same wait in a started back end.
 * The status replies are scripted before the step that asks for them, and the tests read the
 * outcome from the events that come out.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <thread>

#include "backend/payment_wait.hpp"
#include "support/backend_harness.hpp"
#include "tests/fixtures/run_task.hpp"

namespace qn::backend {
namespace {

using namespace std::chrono_literals;
using qn::test::ScriptedReply;
using test::ContextRig;
using test::kStatusPath;

api::UserStatus user_status(bool premium, std::optional<std::string> expires = std::nullopt) {
  api::UserStatus s;
  s.is_premium = premium;
  s.plan_expires_at = std::move(expires);
  return s;
}

// The object is left open until the last line so that the expiry can be added or left out: (true,
// "2030") gives {"is_premium":true,"plan_expires_at":"2030"}. The expiry goes in unescaped, so it
// must hold no quote or backslash.
ScriptedReply status_reply(bool premium, std::optional<std::string> expires = std::nullopt) {
  std::string data = premium ? R"({"is_premium":true)" : R"({"is_premium":false)";
  if (expires) {
    data += R"(,"plan_expires_at":")" + *expires + "\"";
  }
  return ScriptedReply::ok(data + "}");
}

ScriptedReply failing() { return ScriptedReply::text(500, R"({"ok":false,"error":"busy"})"); }

// A function, not a constant: GCC 12 takes gigabytes over a namespace-scope
// vector of these.
std::vector<BackendEvent> timed_out() {
  return {event::PaymentWait{std::nullopt}, event::Notice{toast::PaymentTimeout{}}};
}

std::vector<BackendEvent> success(api::UserStatus seen) {
  // The status that ended the wait comes first and the toast last, with the wait cleared before
  // the completion is told.
  return {event::UserStatus{std::move(seen)}, event::PaymentWait{std::nullopt},
          event::PaymentCompleted{}, event::Notice{toast::PaymentSuccess{}}};
}

// Premium now is required in every case that counts as done. Beyond that the baseline must be
// absent, not premium, or premium with another expiry: premium "2030" against premium "2031" is
// done, "2030" against "2030" is not.
TEST(PurchaseDone, AgainstTheBaseline) {
  struct Case {
    const char* name;
    std::optional<api::UserStatus> baseline;
    api::UserStatus now;
    bool done;
  };
  // The expiry is compared as text and not as a date, so a trailing blank already makes it another
  // one. Present against absent differs as well, in both directions.
  const Case cases[] = {
      {"no baseline, premium", std::nullopt, user_status(true), true},
      {"no baseline, not premium", std::nullopt, user_status(false, "2030"), false},
      {"became premium", user_status(false, "2020"), user_status(true, "2020"), true},
      {"still not premium, new expiry", user_status(false, "2020"), user_status(false, "2030"),
       false},
      {"premium, same expiry", user_status(true, "2030"), user_status(true, "2030"), false},
      {"premium, both without expiry", user_status(true), user_status(true), false},
      {"premium, other expiry", user_status(true, "2030"), user_status(true, "2031"), true},
      {"premium, expiry appears", user_status(true), user_status(true, "2030"), true},
      {"premium, expiry goes", user_status(true, "2030"), user_status(true), true},
      {"premium, expiry differs in a byte", user_status(true, "2030-01-01"),
       user_status(true, "2030-01-01 "), true},
      {"lost premium", user_status(true, "2030"), user_status(false, "2031"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(purchase_done(c.baseline, c.now), c.done);
  }
}

class PaymentWaitTest : public test::BackendTest {
 protected:
  // Until the primary has served `count` requests in all, within a deadline.
  bool requests_reach(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The count covers all paths since the server began, so a caller adds to a size it read
    // earlier.
    while (a_->requests().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  asio::io_context io;
};

TEST_F(PaymentWaitTest, EndsOnAPurchaseOrAtTheLimit) {
  struct Case {
    const char* name;
    // The last reply also has to serve all later polls, since a wait goes on asking until it ends.
    std::vector<ScriptedReply> replies;  // the baseline first, then the polls
    std::vector<BackendEvent> want;
  };
  // In the last case the baseline is premium until "2030". Had the second reply, not premium,
  // taken its place, the third would look like a purchase; against the first baseline it is the
  // same expiry and the wait runs out.
  const Case cases[] = {
      {"premium with the same expiry times out",
       {status_reply(true, "2030"), status_reply(true, "2030")},
       timed_out()},
      {"absent then present expiry",
       {status_reply(true), status_reply(true), status_reply(true, "2030")},
       success(user_status(true, "2030"))},
      {"a failed baseline and a premium first poll",
       {failing(), status_reply(true, "2030")},
       success(user_status(true, "2030"))},
      {"failed polls are skipped, not premium never ends it",
       {status_reply(false), failing(), status_reply(false, "2031"), failing(),
        status_reply(true, "2031")},
       success(user_status(true, "2031"))},
      {"the baseline is never replaced",
       {status_reply(true, "2030"), status_reply(false), status_reply(true, "2030")},
       timed_out()},
  };
  // The cases that time out last this long, and the longest success has to fit its baseline and
  // four polls into it.
  options.timings.payment_limit = 300ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a_->script(kStatusPath, c.replies);
    // Signed out, so the success's own account refresh asks nothing.
    ContextRig rig(io, options);
    ASSERT_TRUE(qn::test::run_to_end(io, payment_wait(rig.ctx)));
    EXPECT_TRUE(rig.tap.expect_events(c.want, 1s));
    // The task has run to its end by now, so no time is needed to see that nothing follows.
    EXPECT_TRUE(rig.tap.expect_quiet(0ms));
  }
}

TEST_F(PaymentWaitTest, PayOnWebsiteOpensThePageAndWaitsForThePurchase) {
  // Baseline, two polls that do not end the wait, then the purchase. The last reply answers the
  // account refresh too, which is why the same status is expected twice below.
  a_->script(kStatusPath,
             {status_reply(false), status_reply(false), failing(), status_reply(true, "2030")});
  a_->script("/v1/user/profile", {ScriptedReply::ok(R"({"id":5})")});
  a_->script("/v1/support/tickets", {ScriptedReply::ok(R"({"tickets":[]})")});
  options.web_base = "https://pay.example";
  start("tok-1");
  send(command::PayOnWebsite{});
  api::User user;
  user.id = 5;
  std::vector<BackendEvent> want = {event::PaymentWait{"https://pay.example/payment/"}};
  for (auto& e : success(user_status(true, "2030"))) {
    want.push_back(std::move(e));
  }
  // Then the account refresh's own events.
  want.push_back(event::Profile{user});
  want.push_back(event::UserStatus{user_status(true, "2030")});
  want.push_back(event::Tickets{std::vector<api::SupportTicket>{}});
  const auto keep = test::ignoring<event::UsageTotals, event::ServiceStatus>();
  EXPECT_TRUE(tap.expect_events(want, 5s, keep));
  EXPECT_EQ(browser->urls(), std::vector<std::string>{"https://pay.example/payment/"});
}

TEST_F(PaymentWaitTest, ACancelOrANewWaitEndsTheRunningOne) {
  // Never premium, so this wait cannot end by a purchase before the cancel.
  a_->script(kStatusPath, {status_reply(false)});
  const auto keep = test::ignoring<event::UsageTotals, event::ServiceStatus>();
  const auto url = options.web_base + "/payment/";
  start();

  send(command::PayOnWebsite{});
  ASSERT_TRUE(tap.expect_events({event::PaymentWait{url}}, 5s, keep));
  send(command::CancelPaymentWait{});
  // A cancel clears the wait and shows no toast, unlike the time limit.
  ASSERT_TRUE(tap.expect_events({event::PaymentWait{std::nullopt}}, 5s, keep));
  // The service now shows the purchase: a wait still running would report it.
  a_->script(kStatusPath, {status_reply(true, "2030")});
  EXPECT_TRUE(tap.expect_quiet(300ms, keep));

  // Two waits in a row: only the second is left to see the purchase. The
  // purchase shows once the second has read its baseline (it then polls): the
  // first makes one request at most.
  a_->script(kStatusPath, {failing()});
  const std::size_t before = a_->requests().size();
  send(command::PayOnWebsite{});
  send(command::PayOnWebsite{});
  ASSERT_TRUE(tap.expect_events({event::PaymentWait{url}, event::PaymentWait{url}}, 5s, keep));
  // At most one of the three requests is the first wait's, so at least two are the second's: its
  // baseline and a poll. Were the premium reply read as the baseline, the equal replies after it
  // would never count as a purchase.
  ASSERT_TRUE(requests_reach(before + 3));
  a_->script(kStatusPath, {status_reply(true, "2030")});
  const auto completions = [](const BackendEvent& e) {
    return std::holds_alternative<event::PaymentCompleted>(e);
  };
  // Only completions pass this filter, so the refresh that follows the purchase does not disturb
  // the count of one.
  EXPECT_TRUE(tap.expect_events({event::PaymentCompleted{}}, 5s, completions));
  EXPECT_TRUE(tap.expect_quiet(300ms, completions));
}

}  // namespace
}  // namespace qn::backend
