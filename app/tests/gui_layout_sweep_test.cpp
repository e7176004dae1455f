// Every screen of screenshot mode drawn headless at window sizes from the minimum to
// a large screen, in both languages, with a few states that stretch the layout (long
// names, error lines, a running latency test). From the frame's own record of what it
// drew: no two texts share pixels, no text leaves its card or is cut by its clip, no
// clickable item is cut off, and no wrap breaks a word.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gui/fonts/fonts.hpp"
#include "gui/platform/display_points.hpp"
#include "gui/shell/app.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/text/drawn_runs.hpp"
#include "gui/widgets/sense.hpp"
#include "tests/app_rig.hpp"
#include "tests/headless_frame.hpp"

namespace quorvanet::gui {
namespace {

using test::CountingWindow;
using test::HeadlessGui;
using test::StartRig;

struct Size {
  float width;
  float height;
};

constexpr Size sizes[] = {{400, 600}, {420, 860},  {760, 600},  {840, 600},  {900, 640},
                          {960, 600}, {1120, 740}, {1120, 760}, {1600, 1000}};
// At 200 %: the default window and the compact one.
constexpr Size sizes_at_twice[] = {{960, 600}, {420, 860}};

// A screen as screenshot mode names it, and what the case changes in its sample state.
struct Case {
  std::string name;
  std::string screen;
  bool connected = false;
  std::function<void(App&)> stretch;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const char* screen : {"home", "servers", "account", "devices", "settings", "payment",
                             "redeem", "support", "ticket", "newticket", "route", "picker",
                             "route-all", "bypass", "login", "register", "login-code"}) {
    out.push_back({screen, screen, false, {}});
  }
  out.push_back({"home connected", "home", true, {}});
  out.push_back({"servers connected", "servers", true, {}});
  out.push_back({"servers testing", "servers", false, [](App& app) { app.ping_running = true; }});
  out.push_back({"login with error", "login", false,
                 [](App& app) { app.login.error = "Please fill in all fields"; }});
  out.push_back({"register with error", "register", false,
                 [](App& app) { app.login.error = "Please fill in all fields"; }});
  out.push_back({"route, long home country", "route", false,
                 [](App& app) { app.config.home_country = "GS"; }});
  out.push_back({"bypass, long rule", "bypass", false, [](App& app) {
                   app.config.custom_domains.push_back(
                       "a-very-long-internal-service-name.department.corporate-intranet.example");
                 }});
  out.push_back({"payment, checkout error", "payment", false, [](App& app) {
                   app.payment.payment_error =
                       "The payment service did not answer in time. Please try again in a "
                       "minute or choose another payment method.";
                 }});
  return out;
}

Rect intersection(const Rect& a, const Rect& b) {
  return {{std::max(a.min.x, b.min.x), std::max(a.min.y, b.min.y)},
          {std::min(a.max.x, b.max.x), std::min(a.max.y, b.max.y)}};
}
bool is_empty(const Rect& r) { return r.width() <= 0 || r.height() <= 0; }
// Inside with half a pixel to spare: edges land on fractional points.
bool within(const Rect& inner, const Rect& outer, float slack = 1) {
  return inner.min.x >= outer.min.x - slack && inner.min.y >= outer.min.y - slack &&
         inner.max.x <= outer.max.x + slack && inner.max.y <= outer.max.y + slack;
}
bool blank(const std::string& text) { return text.find_first_not_of(" \n") == std::string::npos; }

std::string describe(const Rect& r) {
  return "[" + std::to_string(static_cast<int>(r.min.x)) + "," +
         std::to_string(static_cast<int>(r.min.y)) + " " +
         std::to_string(static_cast<int>(r.width())) + "x" +
         std::to_string(static_cast<int>(r.height())) + "]";
}
std::string quoted(const DrawnRun& run) { return "\"" + run.text + "\" " + describe(run.rect); }

// The faults of one drawn frame, one line each.
std::vector<std::string> layout_faults(const Size& size) {
  std::vector<std::string> faults;
  const Rect window{{0, 0}, {size.width, size.height}};
  std::vector<const DrawnRun*> runs;
  for (const DrawnRun& run : drawn_runs_for_test().runs()) {
    if (!blank(run.text) && !is_empty(intersection(run.rect, intersection(run.clip, window)))) {
      runs.push_back(&run);
    }
  }
  const auto& cards = item_rects_for_test().cards();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const DrawnRun& a = *runs[i];
    const Rect seen = intersection(a.rect, a.clip);
    if (a.word_broken) {
      faults.push_back("a word broken inside: " + quoted(a));
    }
    // Cut by its clip sideways (nothing scrolls sideways).
    if (seen.width() + 1 < a.rect.width()) {
      faults.push_back("cut at the side by " + describe(a.clip) + ": " + quoted(a));
    }
    // Its card: the last one painted before it under the middle of what is seen.
    const Rect* card = nullptr;
    for (const auto& [c, order] : cards) {
      if (order < a.order && c.contains(seen.center())) {
        card = &c;
      }
    }
    if (card != nullptr && !within(seen, *card)) {
      faults.push_back("out of its card " + describe(*card) + ": " + quoted(a));
    }
    for (std::size_t j = i + 1; j < runs.size(); ++j) {
      const DrawnRun& b = *runs[j];
      if (a.list != b.list) {
        continue;  // different layers: a sheet or a toast over the screen
      }
      // Rows stand a little taller than their letters: boxes of lines set close
      // together may touch.
      const Rect both = intersection(seen, intersection(b.rect, b.clip));
      if (both.width() > 1 && both.height() > std::min(a.rect.height(), b.rect.height()) / 3) {
        faults.push_back("texts overlap: " + quoted(a) + " and " + quoted(b));
      }
    }
  }
  const auto& items = item_rects_for_test().items();
  const auto& views = item_rects_for_test().views();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& [id, rect] = items[i];
    const ItemView& view = views[i];
    if (!view.clickable || is_empty(intersection(rect, intersection(view.clip, window)))) {
      continue;
    }
    Rect visible = intersection(view.clip, window);
    if (view.scrolls) {
      visible.min.y = -1e9F;  // scrolled to, not cut off
      visible.max.y = 1e9F;
    }
    if (!within(rect, visible)) {
      faults.push_back("clickable item cut off by " + describe(intersection(view.clip, window)) +
                       ": " + id + " " + describe(rect));
    }
  }
  return faults;
}

// One screen of screenshot mode in a headless context, its frame records on.
class DrawnScreen {
 public:
  DrawnScreen(const Case& c, Lang lang, float scale = 1)
      : scale_(scale),
        gui_(scale == 1 ? nullptr : &fonts_at_a_higher_scale()),
        app_(start(c, lang)) {
    drawn_runs_for_test().enabled = true;
    item_rects_for_test().enabled = true;
    if (c.stretch) {
      c.stretch(app_);
    }
  }
  ~DrawnScreen() {
    drawn_runs_for_test().enabled = false;
    item_rects_for_test().enabled = false;
  }
  DrawnScreen(const DrawnScreen&) = delete;
  DrawnScreen& operator=(const DrawnScreen&) = delete;

  // A few frames at `size`: fonts bake and measured heights settle; the records
  // then hold the last one.
  void draw(const Size& size) {
    ImGui::GetIO().DisplaySize = {size.width, size.height};
    ImGui::GetIO().DisplayFramebufferScale = {scale_.scale, scale_.scale};
    for (int frame = 0; frame < 4; ++frame) {
      if (bake_queued_fonts()) {
        HeadlessGui::build_texture();
      }
      ImGui::NewFrame();
      app_.logic(window_);
      app_.ui(window_);
      ImGui::Render();
    }
  }

 private:
  // Above 100 % baking the fonts again at their device pixels is most of a case's time:
  // there the cases share one atlas, as the screens of one window do.
  static ImFontAtlas& fonts_at_a_higher_scale() {
    static ImFontAtlas atlas;
    return atlas;
  }

  App start(const Case& c, Lang lang) {
    curve_tolerances(ImGui::GetStyle(), scale_.scale);
    ImGui::GetIO().DeltaTime = 1.0F / 60;
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    entry::LaunchValues launch = test::screenshot_launch(c.screen);
    launch.lang = lang;
    launch.state_connected = c.connected;
    return rig_.start(launch);
  }

  // What the window sets from its content scale before the fonts are set up.
  struct DisplayScale {
    explicit DisplayScale(float s) : scale(s), saved(display_scale()) { set_display_scale(s); }
    ~DisplayScale() { set_display_scale(saved); }
    DisplayScale(const DisplayScale&) = delete;
    DisplayScale& operator=(const DisplayScale&) = delete;
    float scale;
    float saved;
  };

  DisplayScale scale_;
  HeadlessGui gui_;
  StartRig rig_;
  CountingWindow window_;
  App app_;
};

std::optional<Rect> item(std::string_view id) { return item_rects_for_test().find(id); }

class LayoutSweep : public ::testing::TestWithParam<Lang> {};

// Every case drawn at each of `sizes` at the display scale `scale`; its faults named.
void sweep(Lang lang, float scale, std::span<const Size> sizes) {
  int failing = 0;
  for (const Case& c : cases()) {
    DrawnScreen screen(c, lang, scale);
    for (const Size& size : sizes) {
      screen.draw(size);
      for (const std::string& fault : layout_faults(size)) {
        ++failing;
        ADD_FAILURE() << c.name << " at " << size.width << "x" << size.height << " at "
                      << scale * 100 << " % in " << (lang == Lang::En ? "en" : "ru") << ": "
                      << fault;
      }
    }
  }
  EXPECT_EQ(failing, 0);
}

TEST_P(LayoutSweep, EveryScreenAtEverySizeKeepsItsTextsAndControlsWhole) {
  sweep(GetParam(), 1, sizes);
}

// At twice the display scale text is measured and placed at device pixels, so widths
// and wraps differ a little from those at 100 %.
TEST_P(LayoutSweep, EveryScreenAtTwiceTheDisplayScaleKeepsItsTextsAndControlsWhole) {
  sweep(GetParam(), 2, sizes_at_twice);
}

// The wide Home and Servers panes scroll with their floating bar beside the cards,
// never over their right edges.
TEST_P(LayoutSweep, ThePaneScrollBarLiesBesideTheCards) {
  for (const char* screen : {"home", "servers"}) {
    SCOPED_TRACE(screen);
    DrawnScreen drawn({screen, screen, false, {}}, GetParam());
    drawn.draw({960, 600});
    const auto& areas = item_rects_for_test().scroll_areas();
    ASSERT_FALSE(areas.empty());
    // The pane: the widest scroll area of the frame.
    const Rect pane =
        std::ranges::max(areas, {}, [](const auto& a) { return a.second.width(); }).second;
    constexpr float bar_width = 6;
    // The cards it paints and the rows it senses.
    std::vector<Rect> parts;
    for (const auto& [card, order] : item_rects_for_test().cards()) {
      parts.push_back(card);
    }
    for (const auto& [id, rect] : item_rects_for_test().items()) {
      parts.push_back(rect);
    }
    int inside = 0;
    for (const Rect& part : parts) {
      if (part.min.x >= pane.min.x && part.max.x <= pane.max.x) {
        ++inside;
        EXPECT_LE(part.max.x, pane.max.x - bar_width) << describe(part) << " in " << describe(pane);
      }
    }
    EXPECT_GT(inside, 0);
  }
}

// Full-width buttons under the Devices cards end where the cards end.
TEST_P(LayoutSweep, DevicesFullWidthButtonsTakeTheCardsWidth) {
  const bool en = GetParam() == Lang::En;
  const char* const buttons[] = {en ? "Show sign-in code" : "Показать код для входа",
                                 en ? "Show Happ link" : "Показать ссылку для Happ"};
  DrawnScreen screen({"devices", "devices", false, {}}, GetParam());
  for (const Size& size : {Size{420, 860}, Size{1120, 760}}) {
    SCOPED_TRACE(size.width);
    screen.draw(size);
    const auto card = item("devices-card");
    ASSERT_TRUE(card);
    for (const char* label : buttons) {
      const auto button = item(label);
      ASSERT_TRUE(button) << label;
      // Within the pixel a whole-pixel button width may lose at the wide scale.
      EXPECT_NEAR(button->min.x, card->min.x, 1) << label;
      EXPECT_NEAR(button->max.x, card->max.x, 1) << label;
    }
  }
}

// A checkout error below the fold scrolls into view above the pinned footer.
TEST_P(LayoutSweep, ACheckoutErrorShowsAboveTheFooter) {
  const auto all = cases();
  const auto with_error =
      std::ranges::find(all, std::string("payment, checkout error"), &Case::name);
  ASSERT_NE(with_error, all.end());
  for (const Size& size : {Size{1120, 760}, Size{420, 860}, Size{960, 600}}) {
    SCOPED_TRACE(size.width);
    DrawnScreen screen(*with_error, GetParam());
    screen.draw(size);
    const auto panel = item("payment-error");
    ASSERT_TRUE(panel);
    const auto& items = item_rects_for_test().items();
    const auto found = std::ranges::find(items, std::string("payment-error"),
                                         &std::pair<std::string, Rect>::first);
    const ItemView& view = item_rects_for_test().views()[found - items.begin()];
    EXPECT_TRUE(within(*panel, view.clip))
        << describe(*panel) << " outside the visible " << describe(view.clip);
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, LayoutSweep, ::testing::Values(Lang::En, Lang::Ru),
                         [](const auto& info) { return info.param == Lang::En ? "en" : "ru"; });

}  // namespace
}  // namespace quorvanet::gui
