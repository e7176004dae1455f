// The home and servers screens drawn headless over an App whose back-end channels
// the test holds: what their clicks send and change, in the frame of the click.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/shell/content.hpp"
#include "gui/widgets/sense.hpp"
#include "i18n/tr.hpp"
#include "tests/app_rig.hpp"
#include "tests/country_lists.hpp"
#include "tests/widget_rig.hpp"

namespace quorvanet::gui {
namespace {

namespace cmd = qn::backend::command;
using qn::backend::BackendCommand;
using test::CountingWindow;
using test::WidgetRig;

// Picks the commands of one kind out of a mixed batch and keeps the order they were sent in, so a
// test can count and compare that kind whatever else went out in the same frame.
template <class Command>
std::vector<Command> of_kind(const std::vector<BackendCommand>& sent) {
  std::vector<Command> out;
  for (const auto& command : sent) {
    if (const auto* c = std::get_if<Command>(&command)) {
      out.push_back(*c);
    }
  }
  return out;
}

class HomeScreensTest : public ::testing::Test {
 protected:
  HomeScreensTest() {
    app.lang = Lang::En;
    app.countries = test::listed({"DE", "FR", "NL"});
    app.config.selected_country = "DE";
    app.latencies = {{"DE", 20}, {"FR", 30}, {"NL", 40}};
    // Clicks are aimed by item id, and the ids and rectangles are recorded while this shared
    // switch is on. The destructor turns it off again so that later tests do not inherit it.
    item_rects_for_test().enabled = true;
    rig_of_app.sent();  // the start-up's own commands
  }
  ~HomeScreensTest() override { item_rects_for_test().enabled = false; }

  void wide() {
    const Rect pane{{0, 0}, {800, 600}};
    rig.frame([&] { home_wide_body(app, window, pane); });
  }
  void compact_servers() {
    rig.frame([&] { compact_server_list(app, window, 440); });
  }
  // Draws once to find the item, then clicks its centre.
  template <class Draw>
  void click(std::string_view id, const Draw& draw) {
    // The clicked place comes from a frame already drawn, so one frame has to run before the
    // click. A missing id fails the ASSERT, which leaves this helper alone: the calling test goes
    // on to its own checks.
    rig.frame(draw);
    const auto rect = item_rects_for_test().find(id);
    ASSERT_TRUE(rect) << id;
    rig.click(rect->center(), draw);
  }
  void click_quick_connect(std::string_view code) {
    app.screen = screen::Home{};
    click(code, [&] { home_wide_body(app, window, {{0, 0}, {800, 600}}); });
  }

  WidgetRig rig;
  // Declared before app because app's initialiser calls start() on it. Members are also destroyed
  // in reverse order, so the rig outlives the app it started.
  test::StartRig rig_of_app;
  App app = rig_of_app.start();
  CountingWindow window;
};

TEST_F(HomeScreensTest, QuickConnectWhileDisconnectedConnectsInTheSameFrame) {
  click_quick_connect("FR");
  EXPECT_TRUE(std::holds_alternative<connection::Connecting>(app.connection));
  EXPECT_EQ(app.config.selected_country, "FR");
  // sent() hands over what has arrived since the last call and empties the record, so the batch is
  // kept in a variable and filtered twice. A second call would come back empty and make the
  // Disconnect check below pass for nothing.
  const auto sent = rig_of_app.sent();
  const auto connects = of_kind<cmd::Connect>(sent);
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].countries.front(), "FR");
  EXPECT_TRUE(of_kind<cmd::Disconnect>(sent).empty());
}

TEST_F(HomeScreensTest, QuickConnectWhileConnectedElsewhereReconnectsOnce) {
  app.connection = connection::Connected{"DE", "192.0.2.1", app.now()};
  click_quick_connect("FR");
  EXPECT_TRUE(std::holds_alternative<connection::Connecting>(app.connection));
  const auto sent = rig_of_app.sent();
  const auto connects = of_kind<cmd::Connect>(sent);
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].countries.front(), "FR");
  // Moving from DE to FR is expressed by the one Connect; a Disconnect beside it would be a second
  // command for the same click.
  EXPECT_TRUE(of_kind<cmd::Disconnect>(sent).empty());
}

TEST_F(HomeScreensTest, QuickConnectRefusedWhileConnectedElsewhereTogglesNoMore) {
  app.connection = connection::Connected{"DE", "192.0.2.1", app.now()};
  app.status = qn::api::UserStatus{};  // loaded, not premium
  click_quick_connect("FR");
  // The refused click still ends the DE connection, with exactly one Disconnect, and then asks for
  // the account again, shows the toast and opens the payment screen. It must not go on to a
  // Connect.
  EXPECT_TRUE(std::holds_alternative<connection::Disconnected>(app.connection));
  ASSERT_EQ(app.toasts.size(), 1u);
  EXPECT_EQ(app.toasts[0].text, i18n::tr(Lang::En, "toast_subscription_required"));
  const auto sent = rig_of_app.sent();
  EXPECT_EQ(of_kind<cmd::Disconnect>(sent).size(), 1u);
  EXPECT_EQ(of_kind<cmd::RefreshAccount>(sent).size(), 1u);
  EXPECT_TRUE(of_kind<cmd::Connect>(sent).empty());
  EXPECT_TRUE(std::holds_alternative<screen::Payment>(app.screen));
}

TEST_F(HomeScreensTest, ServerRowsSelectAndGoHome) {
  struct Case {
    const char* name;
    std::function<void()> draw;
  };
  const std::vector<Case> cases = {
      {"compact list", [&] { compact_server_list(app, window, 440); }},
      {"wide grid",
       [&] {
         home_wide_body(app, window, {{0, 0}, {800, 600}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are reset for each case, because the click before left the app on Home with NL
    // selected; without this the second case would find NL selected even if its click did nothing.
    app.screen = screen::Servers{};
    app.config.selected_country = "DE";
    click("NL", c.draw);
    EXPECT_EQ(app.config.selected_country, "NL");
    EXPECT_TRUE(std::holds_alternative<screen::Home>(app.screen));
    EXPECT_TRUE(of_kind<cmd::Connect>(rig_of_app.sent()).empty());  // not connected
  }
}

TEST_F(HomeScreensTest, RegionChipNarrowsTheList) {
  app.countries = test::listed({"DE", "JP", "FR"});
  compact_servers();
  EXPECT_TRUE(item_rects_for_test().find("JP"));
  click("region_asia", [&] { compact_server_list(app, window, 440); });
  EXPECT_EQ(app.region_filter, "asia");
  // Draws once more after the click so that the records describe the list with the filter already
  // in place, not the frame that took the click.
  compact_servers();
  EXPECT_TRUE(item_rects_for_test().find("JP"));
  EXPECT_FALSE(item_rects_for_test().find("DE"));
}

TEST_F(HomeScreensTest, TestButtonAsksOnceAndNotWhileBusy) {
  const auto draw = [&] { compact_server_list(app, window, 440); };
  click("servers-test", draw);
  // Comparing the whole vector checks two things at once: that exactly one request went out and
  // that it is marked manual.
  EXPECT_EQ(of_kind<cmd::PingServers>(rig_of_app.sent()),
            (std::vector<cmd::PingServers>{{.manual = true}}));
  EXPECT_TRUE(app.ping_running);
  const auto asked_at = app.last_ping;
  // The first request is still marked as running, so this click must send nothing and leave the
  // time of the last test as it was.
  click("servers-test", draw);
  EXPECT_TRUE(rig_of_app.sent().empty());
  EXPECT_EQ(app.last_ping, asked_at);
}

}  // namespace
}  // namespace quorvanet::gui
