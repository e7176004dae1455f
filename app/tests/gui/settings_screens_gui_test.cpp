// The route, picker and bypass screens in the real window: xdotool clicks where the
// window says its items lie and types into them; config.toml shows what was kept.

#include <gtest/gtest.h>

#include <string>

#include "store/config.hpp"
#include "tests/gui/client_window.hpp"

namespace quorvanet::gui {
namespace {

constexpr const char* signed_in_config = "token = \"tok\"\nwindow = [960.0, 600.0]\n";

class SettingsScreensWindowTest : public ClientWindowTest {
 protected:
  void SetUp() override {
    ClientWindowTest::SetUp();
    if (display_ && display_->run_client({"xdotool", "version"}).status != 0) {
      GTEST_SKIP() << "xdotool is not installed";
    }
  }

  // Waits until the item is drawn (a click's screen shows from a later frame).
  static void click_when_drawn(ClientWindow& window, const std::string& id) {
    for (int tries = 0; tries < 100 && !window.item(id); ++tries) {
      std::this_thread::sleep_for(50ms);
    }
    click(window, id);
  }

  static store::Config saved_when(ClientWindow& window,
                                  const std::function<bool(const store::Config&)>& done) {
    store::Config config;
    for (int tries = 0; tries < 100; ++tries) {
      config = store::parse_config(window.saved_config().value_or("")).value_or(store::Config{});
      if (done(config)) {
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    return config;
  }
};

TEST_F(SettingsScreensWindowTest, GermTypedInThePickerAndTheFirstRowMakeGermanyHome) {
  auto window = open(signed_in_config);
  window->capture();
  click_when_drawn(*window, "nav/nav_settings");
  click_when_drawn(*window, "Split tunneling");
  click_when_drawn(*window, "route-home-row");
  window->capture();
  type("germ");
  window->capture();
  click_when_drawn(*window, "DE");
  const store::Config saved =
      saved_when(*window, [](const store::Config& c) { return c.home_country.has_value(); });
  EXPECT_EQ(saved.home_country, "DE");
  EXPECT_FALSE(window->item("DE")) << "the picker stayed open";
  EXPECT_EQ(window->close(), 0);
}

TEST_F(SettingsScreensWindowTest, ADomainTypedAndEnterIsStoredNormalisedAndTheFieldEmptied) {
  auto window = open(signed_in_config);
  window->capture();
  click_when_drawn(*window, "nav/nav_settings");
  click_when_drawn(*window, "Custom bypass rules");
  click_when_drawn(*window, "bypass-in-domains");
  type(" *.Example.COM ");
  key("Return");
  const store::Config first =
      saved_when(*window, [](const store::Config& c) { return !c.custom_domains.empty(); });
  EXPECT_EQ(first.custom_domains, std::vector<std::string>{"example.com"});

  // Had the field kept its text, this would read as one invalid entry.
  click_when_drawn(*window, "bypass-in-domains");
  type("bank.example");
  key("Return");
  const store::Config second =
      saved_when(*window, [](const store::Config& c) { return c.custom_domains.size() > 1; });
  EXPECT_EQ(second.custom_domains, (std::vector<std::string>{"example.com", "bank.example"}));
  EXPECT_EQ(window->close(), 0);
}

}  // namespace
}  // namespace quorvanet::gui
