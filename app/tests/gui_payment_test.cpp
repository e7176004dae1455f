// The Payment screen without a window: prices, which plan and method are chosen,
// and what its clicks post over channels the test holds.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/screens/payment/payment_choice.hpp"
#include "tests/app_rig.hpp"
#include "tests/fixtures/recording_browser.hpp"

namespace quorvanet::gui {
namespace {

namespace cmd = qn::backend::command;
using qn::api::PaymentMethod;
using qn::api::Plan;
using qn::backend::BackendCommand;

// Checks the payment logic without drawing anything. First come pure functions: price formatting,
// then the choice of plan, method and badge from a list of plans and the user's clicks. The last
// group calls the App's own actions and compares its payment state, its screen and the commands
// posted to the rig, whose list PaymentRig empties at the start. The test that reopens the payment
// page swaps in a recording browser and reads the links it was given.
#define QN_THIN "\u2009"

TEST(FormatPrice, RoublesAreWholeAndGroupedOtherCurrenciesHaveTwoDecimals) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* currency;
    double amount;
    std::string want;
  };
  // Roubles round half away from zero, and grouping comes after that: 999.5 becomes 1000 and gains
  // a separator, -0.5 becomes -1. NaN turns into 0, and values too large for a signed 64-bit
  // integer stop at its limits; the lowest, ending in 808, has no positive counterpart, so its
  // sign cannot simply be flipped. Codes are matched by exact case, and an unmatched one such as
  // "rub" gets the dollar form without grouping.
  const std::vector<Case> cases = {
      {"RUB", 1490, "1" QN_THIN "490 ₽"},
      {"RUB", 199.5, "200 ₽"},
      {"RUB", 999.5, "1" QN_THIN "000 ₽"},
      {"RUB", 0.5, "1 ₽"},
      {"RUB", -0.5, "-1 ₽"},
      {"RUB", 999, "999 ₽"},
      {"RUB", -1490, "-1" QN_THIN "490 ₽"},
      {"RUB", -149000, "-149" QN_THIN "000 ₽"},
      {"RUB", 1234567, "1" QN_THIN "234" QN_THIN "567 ₽"},
      {"RUB", std::nan(""), "0 ₽"},
      {"RUB", inf,
       "9" QN_THIN "223" QN_THIN "372" QN_THIN "036" QN_THIN "854" QN_THIN "775" QN_THIN "807 ₽"},
      {"RUB", 1e300,
       "9" QN_THIN "223" QN_THIN "372" QN_THIN "036" QN_THIN "854" QN_THIN "775" QN_THIN "807 ₽"},
      {"RUB", -inf,
       "-9" QN_THIN "223" QN_THIN "372" QN_THIN "036" QN_THIN "854" QN_THIN "775" QN_THIN
       "808 ₽"},
      {"EUR", 4.99, "€4.99"},
      {"EUR", 5, "€5.00"},
      {"GBP", 10, "£10.00"},
      {"USD", 2.5, "$2.50"},
      {"rub", 1490, "$1490.00"},
      {"", 0, "$0.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_price(c.currency, c.amount), c.want);
  }
}

PaymentMethod method(std::string id) {
  PaymentMethod m;
  m.id = std::move(id);
  m.label = m.id;
  return m;
}

// The order of the ids is kept, because the first visible method is the default. The price simply
// follows the length in days.
Plan plan(std::string slug, std::uint32_t days, std::vector<std::string> methods) {
  Plan p;
  p.slug = std::move(slug);
  p.duration_days = days;
  p.price = days;
  for (auto& id : methods) {
    p.payment_methods.push_back(method(std::move(id)));
  }
  return p;
}

TEST(PaymentSelection, PlanMethodAndBestValue) {
  struct Case {
    const char* name;
    std::vector<Plan> plans;
    std::optional<std::string> selected_plan;
    std::optional<std::string> selected_method;
    std::optional<std::string> want_plan;
    std::vector<std::string> want_methods;
    std::string want_method;
    std::optional<std::string> want_best;
  };
  // Without a valid click the longest plan wins, and of two equally long ones the later: y1b beats
  // y1 at 365 days. A clicked method counts only if that plan shows it, so "crypto" falls back to
  // "sbp" on y1. The badge ignores the click and needs more than one plan.
  const std::vector<Case> cases = {
      {"no plans", {}, std::nullopt, std::nullopt, std::nullopt, {}, "", std::nullopt},
      {"one plan: chosen without a click, no badge",
       {plan("m1", 30, {"card"})},
       std::nullopt,
       std::nullopt,
       "m1",
       {"card"},
       "card",
       std::nullopt},
      {"equal longest: the later one, with the badge",
       {plan("m1", 30, {"card"}), plan("y1", 365, {"card"}), plan("y1b", 365, {"sbp", "card"}),
        plan("m3", 90, {"card"})},
       std::nullopt,
       std::nullopt,
       "y1b",
       {"sbp", "card"},
       "sbp",
       "y1b"},
      {"the clicked plan and method",
       {plan("m1", 30, {"card", "crypto"}), plan("y1", 365, {"card"})},
       "m1",
       "crypto",
       "m1",
       {"card", "crypto"},
       "crypto",
       "y1"},
      {"a stale plan and method fall back",
       {plan("m1", 30, {"card", "crypto"}), plan("y1", 365, {"sbp", "card"})},
       "gone",
       "crypto",
       "y1",
       {"sbp", "card"},
       "sbp",
       "y1"},
      {"only hidden methods: one web row",
       {plan("m1", 30, {"trial", "apple_iap", "google_play"})},
       std::nullopt,
       "trial",
       "m1",
       {"web"},
       "web",
       std::nullopt},
      {"hidden ids compare exactly",
       {plan("m1", 30, {"Trial", "trial", "google_play "})},
       std::nullopt,
       std::nullopt,
       "m1",
       {"Trial", "google_play "},
       "Trial",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto choice = payment_methods_for_plan(c.plans, c.selected_plan, c.selected_method);
    const Plan* best = best_value_plan(c.plans);
    EXPECT_EQ(best ? std::optional(best->slug) : std::nullopt, c.want_best);
    ASSERT_EQ(choice.has_value(), c.want_plan.has_value());
    // No plans give no choice, and the checks below would read through an empty optional.
    if (!choice) {
      continue;
    }
    EXPECT_EQ(choice->plan.slug, c.want_plan);
    std::vector<std::string> ids;
    for (const auto& m : choice->methods) {
      ids.push_back(m.id);
    }
    EXPECT_EQ(ids, c.want_methods);
    EXPECT_EQ(choice->selected_method().id, c.want_method);
  }
}

TEST(PaymentSelection, TheWebFallbackIsAPlainWebMethod) {
  const auto methods = visible_payment_methods(plan("m1", 30, {"trial"}));
  ASSERT_EQ(methods.size(), 1u);
  // Compares a whole method, not just the id: apart from id and icon the fallback keeps the
  // default values.
  PaymentMethod want;
  want.id = "web";
  want.icon = "web";
  EXPECT_EQ(methods[0], want);
}

struct PaymentRig {
  // rig comes before app in the struct, since app is built from it. The screen is set directly and
  // start-up's commands are dropped, so sent() holds just what the clicks post.
  PaymentRig() : app(rig.start()) {
    rig.sent();
    app.screen = screen::Payment{};
  }
  test::StartRig rig;  // LANG=ru_RU.UTF-8: the region is RU
  App app;
};

TEST(PaymentClicks, CheckoutCarriesTheRegionAndWebPaysOnTheSite) {
  PaymentRig r;
  r.app.payment.payment_error = "declined";
  r.app.start_checkout("y1", "card");
  EXPECT_FALSE(r.app.payment.payment_error);
  // Set again because the first checkout cleared it; the web route must clear it as well.
  r.app.payment.payment_error = "declined";
  r.app.start_checkout("y1", "web");
  EXPECT_FALSE(r.app.payment.payment_error);
  EXPECT_EQ(r.rig.sent(),
            (std::vector<BackendCommand>{cmd::Checkout{"y1", "card", "RU"}, cmd::PayOnWebsite{}}));
}

TEST(PaymentClicks, NothingChangesWhileACheckoutIsPending) {
  PaymentRig r;
  r.app.payment.plans = loadable::Loaded<std::vector<Plan>>{
      {plan("m1", 30, {"card"}), plan("y1", 365, {"card", "sbp", "trial"})}};
  r.app.payment.selected_plan = "y1";
  r.app.payment.selected_method = "sbp";
  // The plans above offer what is chosen below, so the pending method is what holds the calls
  // back. The same two choices take effect once it is reset.
  r.app.payment.pending_method = "card";
  r.app.choose_plan("m1");
  r.app.choose_payment_method("card");
  r.app.start_checkout("y1", "sbp");
  r.app.start_trial();
  EXPECT_EQ(r.app.payment.selected_plan, "y1");
  EXPECT_EQ(r.app.payment.selected_method, "sbp");
  EXPECT_TRUE(r.rig.sent().empty());

  r.app.payment.pending_method.reset();
  r.app.choose_plan("m1");
  r.app.choose_payment_method("card");
  EXPECT_EQ(r.app.payment.selected_plan, "m1");
  EXPECT_EQ(r.app.payment.selected_method, "card");
}

TEST(PaymentClicks, BackAndCancelStopTheWaitAndBackGoesHome) {
  PaymentRig r;
  r.app.payment.checkout_link = "https://pay.example/123";
  r.app.cancel_payment_wait();
  EXPECT_FALSE(r.app.payment.checkout_link);
  EXPECT_EQ(r.app.screen, Screen{screen::Payment{}});

  r.app.payment.checkout_link = "https://pay.example/123";
  r.app.leave_payment();
  EXPECT_FALSE(r.app.payment.checkout_link);
  EXPECT_EQ(r.app.screen, Screen{screen::Home{}});
  EXPECT_EQ(r.rig.sent(),
            (std::vector<BackendCommand>{cmd::CancelPaymentWait{}, cmd::CancelPaymentWait{}}));
}

TEST(PaymentClicks, OpenAgainHandsOnlyAWebLinkToTheBrowser) {
  test::StartRig rig;
  auto browser = std::make_shared<qn::test::RecordingBrowser>();
  auto seams = rig.seams();
  // The test keeps its own shared pointer to the recorder, so it can read the links after the app
  // has taken the seams.
  seams.browser = browser;
  App app = App::create(
      {}, [] {}, std::move(seams));
  // Only the http and https links may reach the browser; the other two schemes and the empty link
  // after the loop are ignored.
  for (const char* link : {"https://pay.example/c/1?s=2", "javascript:alert(1)",
                           "file:///etc/passwd", "http://pay.example/2"}) {
    app.payment.checkout_link = link;
    app.reopen_payment_page();
  }
  app.payment.checkout_link.reset();
  app.reopen_payment_page();
  app.on_exit();  // joins the browser's worker
  // Read only after on_exit(), as the worker may still be handing over a link before that.
  EXPECT_EQ(browser->urls(),
            (std::vector<std::string>{"https://pay.example/c/1?s=2", "http://pay.example/2"}));
  EXPECT_FALSE(app.payment.checkout_link);
}

}  // namespace
}  // namespace quorvanet::gui
