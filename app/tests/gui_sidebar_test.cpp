// The sidebar: what it shows for App states, where it paints the selection, dot and
// promotion card, and what its clicks open.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/shell/content.hpp"
#include "gui/shell/sidebar_model.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/sense.hpp"
#include "tests/app_rig.hpp"
#include "tests/widget_rig.hpp"

namespace quorvanet::gui {
namespace {

using test::CountingWindow;
using test::DrawnVertex;
using test::WidgetRig;

namespace api = qn::api;

// The sidebar is checked at two levels. The model functions (nav_rows, row_selected, plan_label,
// promo_of and status_look) are compared with a table of App states, and the drawn sidebar is
// checked through vertex colours, recorded item rectangles and clicks. Small builders supply the
// tickets, plans and users. The rectangle recording is a shared switch, which the drawing tests
// turn on before the first draw and off at their end.
api::SupportTicket ticket(std::string status) {
  api::SupportTicket t;
  t.status = std::move(status);
  return t;
}

// The method ids steer the promotion card: a loaded plan with "trial" among them offers the trial,
// while one with only "card" offers the upgrade.
api::Plan premium_month_plan(std::vector<std::string> methods) {
  api::Plan plan;
  plan.slug = "premium-month";
  for (auto& id : methods) {
    api::PaymentMethod method;
    method.id = std::move(id);
    plan.payment_methods.push_back(method);
  }
  return plan;
}

// Fills in the user's plan but not app.status, so a case that needs the time left has to set the
// status itself.
void premium_named(App& app, std::string name) {
  api::User user;
  user.id = 1;
  user.plan = api::UserPlan{};
  user.plan->name = std::move(name);
  user.plan->slug = "premium";
  app.user = user;
}

class SidebarTest : public ::testing::Test {
 protected:
  SidebarTest() { app.lang = Lang::En; }

  // The default height puts the bottom of the body at 38 + 562 = 600, the same body the click
  // tests pass to sidebar directly.
  void draw(float height = 562) {
    const Rect body{{0, 38}, {960, 38 + height}};
    rig.frame([&] { sidebar(app, window, body, 14); });
  }
  std::optional<Rect> item(std::string_view id) const { return item_rects_for_test().find(id); }

  WidgetRig rig;
  // Declared before app, which is initialised from it.
  test::StartRig start;
  App app = start.start();
  CountingWindow window;
};

TEST_F(SidebarTest, WhatAnAppStateShows) {
  const Palette& p = current_palette();
  // One state and what it must show: set changes a freshly started App, selected is an index into
  // nav_rows, and badges has one entry per row, where nullopt means no badge and differs from a
  // badge of 0.
  struct Case {
    const char* name;
    std::function<void(App&)> set;
    std::size_t selected;
    std::vector<std::optional<std::size_t>> badges;
    TextLook plan;
    std::string promo_title;
    std::string promo_subtitle;
    std::string_view status_key;
    Color dot;
  };
  const std::vector<std::optional<std::size_t>> none(6);
  const std::vector<Case> cases = {
      {"fresh",
       [](App&) {},
       0,
       none,
       {"Free", p.text_muted},
       "Try for free",
       "1 day",
       "home_status_eyebrow_disconnected",
       p.border_strong},
      {"lists loaded",
       [](App& a) {
         a.countries.resize(3);
         // An empty list that has loaded gives the badge 0, whereas in the fresh case the same row
         // has none.
         a.devices.devices = loadable::Loaded<api::DevicesResponse>{};
         // The status is compared with its case: "closed" is left out but "Closed" counts, so
         // these four tickets give 3.
         a.support.tickets = loadable::Loaded<std::vector<api::SupportTicket>>{
             {ticket("open"), ticket("answered"), ticket("closed"), ticket("Closed")}};
         // A single ticket has no row of its own and selects row 5, as NewTicket does below.
         a.screen = screen::Ticket{"t-1"};
         a.connection = connection::Connecting{};
       },
       5,
       {std::nullopt, 3, std::nullopt, 0, std::nullopt, 3},
       {"Free", p.text_muted},
       "Try for free",
       "1 day",
       "home_status_eyebrow_connecting",
       p.accent_light},
      {"only closed tickets, on Route",
       [](App& a) {
         // With nothing but closed tickets the badge is absent, not 0 as it is for devices.
         a.support.tickets = loadable::Loaded<std::vector<api::SupportTicket>>{{ticket("closed")}};
         // Route and Bypass both select row 4.
         a.screen = screen::Route{};
         a.payment.plans = loadable::Loaded<std::vector<api::Plan>>{{premium_month_plan({"card"})}};
       },
       4,
       none,
       {"Free", p.text_muted},
       "Upgrade to Premium",
       "All locations · No limits",
       "home_status_eyebrow_disconnected",
       p.border_strong},
      {"trial offered, on Bypass",
       [](App& a) {
         a.screen = screen::Bypass{};
         a.payment.plans =
             loadable::Loaded<std::vector<api::Plan>>{{premium_month_plan({"card", "trial"})}};
       },
       4,
       none,
       {"Free", p.text_muted},
       "Try for free",
       "1 day",
       "home_status_eyebrow_disconnected",
       p.border_strong},
      {"premium without time left",
       [](App& a) {
         // The status is never set here, so the subtitle falls back to "Unknown".
         premium_named(a, "Premium");
         a.screen = screen::NewTicket{};
         a.connection = connection::Connected{"de", "de-1", {}};
       },
       5,
       none,
       {"Premium", p.accent},
       "You're on Premium",
       "Unknown",
       "home_status_eyebrow_connected",
       p.success},
      {"premium, plan without a name",
       [](App& a) {
         // An empty plan name falls back to the text "Free", yet the colour stays the premium
         // accent.
         premium_named(a, "");
         a.status = api::UserStatus{};
         a.status->is_premium = true;
         a.status->plan_time_left = "3 days";
         a.screen = screen::Servers{};
       },
       1,
       none,
       {"Free", p.accent},
       "You're on Premium",
       "3 days",
       "home_status_eyebrow_disconnected",
       p.border_strong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::StartRig rig_of_case;
    App a = rig_of_case.start();
    a.lang = Lang::En;
    c.set(a);
    const auto rows = nav_rows(a);
    // Stops the test on a wrong count, because the loop below indexes c.badges, which has six
    // entries, by row.
    ASSERT_EQ(rows.size(), 6U);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(row_selected(rows[i], a.screen), i == c.selected) << i;
      EXPECT_EQ(rows[i].badge, c.badges[i]) << i;
    }
    const TextLook plan = plan_label(a, p);
    EXPECT_EQ(plan.text, c.plan.text);
    EXPECT_EQ(plan.color, c.plan.color);
    const Promo promo = promo_of(a);
    EXPECT_EQ(promo.title, c.promo_title);
    EXPECT_EQ(promo.subtitle, c.promo_subtitle);
    const StatusLook status = status_look(a, p);
    EXPECT_EQ(status.key, c.status_key);
    EXPECT_EQ(status.dot, c.dot);
    // The halo belongs to the connected state alone; Connecting has a dot without one.
    EXPECT_EQ(status.halo, std::holds_alternative<connection::Connected>(a.connection));
  }
}

TEST_F(SidebarTest, PaintsTheSelectionTheDotAndThePromoWhenItFits) {
  const Palette& p = current_palette();
  item_rects_for_test().enabled = true;
  app.screen = screen::Route{};
  app.connection = connection::Connected{"de", "de-1", {}};
  draw();
  const auto drawn = WidgetRig::drawn();
  const auto settings = item("nav/nav_settings");
  ASSERT_TRUE(settings);
  // The routed screen beside the sidebar may use the colour too.
  const Rect fill = WidgetRig::bounds(drawn, [&](const test::DrawnVertex& v) {
    return test::coloured(p.accent_tint_strong)(v) && v.pos.x <= settings->max.x + 1;
  });
  EXPECT_NEAR(fill.min.x, settings->min.x, 0.51);
  EXPECT_NEAR(fill.min.y, settings->min.y, 0.51);
  EXPECT_NEAR(fill.max.x, settings->max.x, 0.51);
  EXPECT_NEAR(fill.max.y, settings->max.y, 0.51);
  EXPECT_FLOAT_EQ(settings->width(), 208);
  EXPECT_FLOAT_EQ(settings->height(), 38);
  // The dot hangs from the bottom left of the body: its centre is at x 22 and 24 above the end,
  // here 576.
  const Rect dot = WidgetRig::bounds(drawn, test::coloured(p.success));
  EXPECT_NEAR(dot.center().x, 22, 0.01);
  EXPECT_NEAR(dot.center().y, 600 - 24, 0.01);
  EXPECT_NEAR(WidgetRig::bounds(drawn, test::coloured(p.success_tint)).width(), 14, 1.1);
  const auto promo = item("promo");
  ASSERT_TRUE(promo);
  // The card is anchored to the bottom too, ending 46 above it at 554, so its place does not
  // depend on the rows.
  EXPECT_FLOAT_EQ(promo->max.y, 600 - 46);

  // Rows end at 38 + 60 + 6 × 38 + the caption's 16 + height + 6: no room in 360.
  draw(360);
  // The body now ends at 398, so the card would end at 352. The rows already reach 38 + 60 + 228 +
  // 16 = 342, which leaves 10 pixels, and the card is dropped while the rows stay.
  EXPECT_FALSE(item("promo"));
  EXPECT_TRUE(item("nav/nav_support"));
  EXPECT_NEAR(WidgetRig::bounds(WidgetRig::drawn(), test::coloured(p.success)).center().y,
              38 + 360 - 24, 0.01);
  item_rects_for_test().enabled = false;
}

TEST_F(SidebarTest, EachRowOpensItsScreenAndThePromoStartsTheTrial) {
  item_rects_for_test().enabled = true;
  draw();
  for (const NavRow& row : nav_rows(app)) {
    SCOPED_TRACE(row.label_key);
    const std::string id = "nav/" + std::string(row.label_key);
    const auto rect = item(id);
    ASSERT_TRUE(rect);
    // Reset before each click, so that the screen compared below is not left over from the
    // previous row.
    app.screen = screen::Payment{};
    rig.click(rect->center(), [&] { sidebar(app, window, {{0, 38}, {960, 600}}, 14); });
    EXPECT_EQ(app.screen, row.screen);
  }

  // Draws first because the card's rectangle must come from the current state, then drops the
  // commands sent so far, so that the caller sees those of this click.
  auto click_promo = [&] {
    draw();
    const auto promo = item("promo");
    ASSERT_TRUE(promo);
    start.sent();
    rig.click(promo->center(), [&] { sidebar(app, window, {{0, 38}, {960, 600}}, 14); });
  };
  app.payment.plans = loadable::Loaded<std::vector<api::Plan>>{{premium_month_plan({"trial"})}};
  app.screen = screen::Home{};
  click_promo();
  bool checkout = false;
  // Other commands may be sent along with it, so the list is searched for a Checkout instead of
  // being compared whole.
  for (const auto& command : start.sent()) {
    if (const auto* c = std::get_if<qn::backend::command::Checkout>(&command)) {
      checkout = c->plan_slug == "premium-month" && c->payment_method == "trial";
    }
  }
  EXPECT_TRUE(checkout);
  // Starting the trial leaves the user on the screen they were on.
  EXPECT_EQ(app.screen, Screen{screen::Home{}});

  app.payment.plans = loadable::Loaded<std::vector<api::Plan>>{{premium_month_plan({"card"})}};
  // Clears any payment method still pending from the trial click, so the second click starts
  // without one.
  app.payment.pending_method.reset();
  click_promo();
  // Without a trial method the same card opens the payment screen.
  EXPECT_EQ(app.screen, Screen{screen::Payment{}});
  item_rects_for_test().enabled = false;
}

}  // namespace
}  // namespace quorvanet::gui
