// The client by keyboard alone, in the real window: Tab moves the focus ring from
// item to item, Space or Enter activates the focused one, and text fields take
// the keys once Tab reaches them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "store/config.hpp"
#include "tests/gui/client_window.hpp"

namespace quorvanet::gui {
namespace {

constexpr const char* keyboard_window_config = "token = \"tok\"\nwindow = [960.0, 600.0]\n";

// The ring's violet, also where it blends half into a white or light ground.
bool violet(Color c) { return c.b - c.r > 60 && c.b - c.g > 80; }

class KeyboardTest : public ClientWindowTest {
 protected:
  void SetUp() override {
    ClientWindowTest::SetUp();
    if (display_ && display_->run_client({"xdotool", "version"}).status != 0) {
      GTEST_SKIP() << "xdotool is not installed";
    }
  }

  // Held over one frame: the toolkit reads keys as they are down at a frame's start.
  // Held longer, Tab repeats; tab_to() goes round again then.
  static void press(ClientWindow& window, const std::string& keys) {
    xdotool({"keydown", keys});
    window.frames();
    xdotool({"keyup", keys});
    window.frames();
  }

  // Violet in columns `from`..`to` (relative to the item's left edge) at mid-height.
  static bool violet_at_left(const Image& shot, const Rect& item, int from, int to) {
    const int cy = static_cast<int>(item.center().y);
    const int left = static_cast<int>(item.min.x);
    for (int x = std::max(0, left + from); x <= left + to; ++x) {
      for (int y = cy - 2; y <= cy + 2; ++y) {
        if (violet(shot.at(x, y))) {
          return true;
        }
      }
    }
    return false;
  }
  // The focus ring runs 3 points outside an item.
  static bool ringed(const Image& shot, const Rect& item) {
    return violet_at_left(shot, item, -7, -1);
  }
  // A focused field is outlined in accent_soft just inside its box.
  static bool field_focused(const Image& shot, const Rect& item) {
    return violet_at_left(shot, item, 0, 3);
  }

  // Presses Tab until `focused` holds for `id`; false when it never does.
  static bool tab_to(ClientWindow& window, const std::string& id,
                     bool (*focused)(const Image&, const Rect&) = ringed) {
    for (int tries = 0; tries < 40; ++tries) {
      press(window, "Tab");
      const Image shot = window.capture();
      const auto item = window.item(id);
      if (item && focused(shot, *item)) {
        return true;
      }
    }
    return false;
  }

  static void wait_drawn(ClientWindow& window, const std::string& id) {
    for (int tries = 0; tries < 100 && !window.item(id); ++tries) {
      std::this_thread::sleep_for(50ms);
    }
  }

  // Keys go to the window under the pointer: the title bar, where nothing reacts.
  static void point_at_title(ClientWindow& window) {
    xdotool({"mousemove", "300", "12"});
    window.capture();
  }
};

TEST_F(KeyboardTest, SettingsOpenAndAdBlockingTogglesByKeyboardAlone) {
  auto window = open(keyboard_window_config);
  point_at_title(*window);
  ASSERT_TRUE(tab_to(*window, "nav/nav_settings"));
  EXPECT_FALSE(window->item("Ad blocking"));
  press(*window, "space");
  wait_drawn(*window, "Ad blocking");
  ASSERT_TRUE(tab_to(*window, "Ad blocking"));
  press(*window, "Return");
  store::Config saved;
  for (int tries = 0; tries < 100 && !saved.adblock; ++tries) {
    saved = store::parse_config(window->saved_config().value_or("")).value_or(store::Config{});
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(saved.adblock);
  EXPECT_EQ(window->close(), 0);
}

// The compact layout's tab bar stands in for the sidebar: its slots are tab stops too.
TEST_F(KeyboardTest, TheCompactTabBarOpensSettingsByKeyboard) {
  auto window = open("token = \"tok\"\nwindow = [480.0, 800.0]\n");
  point_at_title(*window);
  wait_drawn(*window, "tab/nav_settings");
  EXPECT_FALSE(window->item("Ad blocking"));
  ASSERT_TRUE(tab_to(*window, "tab/nav_settings"));
  press(*window, "space");
  wait_drawn(*window, "Ad blocking");
  EXPECT_NE(window->state().find("screen=Settings"), std::string::npos) << window->state();
  EXPECT_EQ(window->close(), 0);
}

TEST_F(KeyboardTest, ATicketReplyIsTypedAndSentByKeyboard) {
  const std::string detail = script_open_ticket("Hello");
  api_->script("/v1/support/ticket/reply", {ScriptedReply::ok(detail)});
  auto window = open(keyboard_window_config);
  point_at_title(*window);
  ASSERT_TRUE(tab_to(*window, "nav/nav_support"));
  press(*window, "Return");
  wait_drawn(*window, "ticket-card");
  ASSERT_TRUE(tab_to(*window, "ticket-card"));
  press(*window, "space");
  wait_drawn(*window, "ticket-reply");
  ASSERT_TRUE(tab_to(*window, "ticket-reply", field_focused));
  xdotool({"type", "--delay", "20", "It drops every hour"});
  ASSERT_TRUE(tab_to(*window, "reply-send"));
  press(*window, "space");
  const auto body = request_body("POST", "/v1/support/ticket/reply");
  ASSERT_TRUE(body);
  EXPECT_NE(body->find(R"("message": "It drops every hour")"), std::string::npos) << *body;
  EXPECT_EQ(window->close(), 0);
}

}  // namespace
}  // namespace quorvanet::gui
