// The client's real window on a private X server: what it paints (read back from
// its own captures), how it idles, and, under openbox driven by xdotool, how the
// title bar, caption buttons and resize zones work with a window manager.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "gui/shell/frame_layout.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/theme/palette.hpp"
#include "i18n/tr.hpp"
#include "store/paths.hpp"
#include "tests/fixtures/api_server.hpp"
#include "tests/fixtures/listeners.hpp"
#include "tests/fixtures/private_display.hpp"
#include "tests/fixtures/process.hpp"
#include "tests/gui/captured_image.hpp"
#include "tests/gui/client_window.hpp"
#include "tests/headless_gui.hpp"

namespace quorvanet::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qn::test::ApiServer;
using qn::test::PrivateDisplay;
using qn::test::Process;
using qn::test::ScriptedReply;
using qn::test::TempDir;

// Within one step per channel: blending rounds differently on the GPU.
MATCHER_P(Near, want, "") {
  auto close = [](int a, int b) { return std::abs(a - b) <= 1; };
  return close(arg.r, want.r) && close(arg.g, want.g) && close(arg.b, want.b) &&
         close(arg.a, want.a);
}

constexpr const char* signed_in_960 = "token = \"tok\"\nwindow = [960.0, 600.0]\n";

TEST_F(ClientWindowTest, PaintsItsRoundedChromeInBothThemes) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const Palette& p = dark ? dark_palette() : light_palette();
    auto window = open(signed_in_960, dark ? std::vector<std::string>{"--theme", "dark"}
                                           : std::vector<std::string>{});
    const Image shot = window->capture();
    ASSERT_EQ(shot.width, 960);
    ASSERT_EQ(shot.height, 600);
    EXPECT_EQ(shot.at(0, 0).a, 0);  // outside the rounded corner
    EXPECT_EQ(shot.at(959, 599).a, 0);
    EXPECT_EQ(shot.at(200, 12), opaque(p.surface));                   // title bar
    EXPECT_THAT(shot.at(200, 37), Near(over(p.divider, p.surface)));  // its bottom line
    EXPECT_EQ(window->close(), 0);
  }
}

// The icon is set once the first frame is shown: it is there when a frame has been.
TEST_F(ClientWindowTest, HasItsIconOnceAFrameIsShown) {
  auto window = open(signed_in_960);
  window->capture();
  window->frames();  // answered by a frame after the captured one was shown
  const auto icon = display_->run_client({"xprop", "-id", window_id(), "_NET_WM_ICON"});
  EXPECT_NE(icon.output.find("_NET_WM_ICON(CARDINAL)"), std::string::npos) << icon.output;
  EXPECT_EQ(window->close(), 0);
}

TEST_F(ClientWindowTest, TabBarOnlyBelow760) {
  for (const int width : {759, 760}) {
    SCOPED_TRACE(width);
    auto window = open(fmt::format("token = \"tok\"\nwindow = [{}.0, 600.0]\n", width));
    const Image shot = window->capture();
    ASSERT_EQ(shot.width, width);
    const Palette& p = light_palette();
    // The tab bar's top line lies 68 above the bottom.
    const bool line = shot.at(width / 2, 600 - 68) == over(p.divider, p.surface);
    EXPECT_EQ(line, width < 760);
    EXPECT_EQ(window->close(), 0);
  }
}

TEST_F(ClientWindowTest, CaptionButtonsFillWhenHovered) {
  struct Case {
    const char* chrome;
    int x;  // a point of the close button's fill, away from its glyph
    Color rest;
    Color hovered;
  };
  const Palette& p = light_palette();
  const Case cases[] = {
      {"linux", 960 - 22 + 9, opaque(p.fill_muted), opaque(p.divider)},
      {"windows", 960 - 23 + 16, opaque(p.surface), Color::opaque(0xC42B1C)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chrome);
    auto window = open(signed_in_960, {"--chrome", c.chrome});
    EXPECT_EQ(window->capture().at(c.x, 19), c.rest);
    display_->run_client({"xdotool", "mousemove", std::to_string(c.x), "19"});
    EXPECT_EQ(window->capture().at(c.x, 19), c.hovered);
    display_->run_client({"xdotool", "mousemove", "480", "300"});
    EXPECT_EQ(window->close(), 0);
  }
}

TEST_F(ClientWindowTest, IdlesWithoutInputAndDrawsForALateReply) {
  constexpr auto late = 8s;
  api_->script("/v1/user/profile",
               {ScriptedReply::ok("{\"id\":1}").delay_head(late), ScriptedReply::ok("{\"id\":1}")});
  auto window = open(signed_in_960);
  // The reply's time counts from the request, which a loaded machine sends seconds
  // after the start.
  ASSERT_TRUE(request_body("GET", "/v1/user/profile", 30s)) << "no profile request";
  const auto asked = std::chrono::steady_clock::now();
  window->capture();  // the first frames are done
  // Other start-up replies may still land on a loaded machine: idling shows as a
  // second with only the frame that answered, seen before the profile can arrive.
  std::optional<std::uint64_t> idle_end;
  while (!idle_end && std::chrono::steady_clock::now() + 1500ms < asked + late) {
    const auto before = window->frames();
    std::this_thread::sleep_for(1s);
    const auto after = window->frames();
    if (after == before + 1) {
      idle_end = after;
    }
  }
  ASSERT_TRUE(idle_end) << "no idle second before the late reply";
  // Each question draws one frame; the reply shows as one more.
  std::uint64_t questions = 0;
  bool redrawn = false;
  while (!redrawn && questions < 40) {
    std::this_thread::sleep_for(500ms);
    redrawn = window->frames() > *idle_end + ++questions;
  }
  EXPECT_TRUE(redrawn);
  EXPECT_EQ(window->close(), 0);
}

// A toast's box: R 20, G 20, B 39 at 96 % over the surface; the blurred shadow
// below darkens it a little more.
bool toast_box(Color pixel) { return pixel.r < 60 && pixel.g < 60 && pixel.b < 80; }

// The first row above `from` (exclusive) in column x where `box` changes, upwards.
int run_top(const Image& shot, int x, int from, bool box) {
  int y = from;
  while (y > 0 && toast_box(shot.at(x, y - 1)) == box) {
    --y;
  }
  return y;
}

TEST_F(ClientWindowTest, ToastsStackAtTheBottomCentre) {
  auto window = open(signed_in_960);
  window->capture();
  window->toast("Trying next server…");
  window->toast("Trying next server…");
  std::this_thread::sleep_for(400ms);  // past the fade-in
  const Image shot = window->capture();
  const Palette& p = light_palette();
  // The bottom box ends 20 above the window's bottom; its padding holds no text.
  const int bottom = 600 - 20;
  int left = 0;
  while (left < 480 && !toast_box(shot.at(left, bottom - 3))) {
    ++left;
  }
  ASSERT_LT(left, 480) << "no toast at the bottom";
  EXPECT_FALSE(toast_box(shot.at(480, bottom + 2)));
  const Color box = over(Color::from_straight(20, 20, 39, 245), opaque(p.surface));
  auto near = [](int a, int b) { return std::abs(a - b) <= 12; };
  const Color seen = shot.at(left + 4, bottom - 3);
  EXPECT_TRUE(near(seen.r, box.r) && near(seen.g, box.g) && near(seen.b, box.b));
  // Centred: as far from the right edge as from the left.
  int right = 959;
  while (right > 480 && !toast_box(shot.at(right, bottom - 3))) {
    --right;
  }
  EXPECT_NEAR(left + right, 959, 2);
  // Two boxes of one height, 8 apart; the column passes between the rounded
  // corners and the text, from the box's edge at mid-height.
  int edge = left - 12;
  while (!toast_box(shot.at(edge, bottom - 16))) {
    ++edge;
  }
  const int x = edge + 13;
  const int first_top = run_top(shot, x, bottom - 3, true);
  const int second_bottom = run_top(shot, x, first_top, false);
  const int second_top = run_top(shot, x, second_bottom, true);
  EXPECT_NEAR(first_top - second_bottom, 8, 1);  // edges may fall between pixels
  EXPECT_NEAR(second_bottom - second_top, bottom - first_top, 3);
  EXPECT_FALSE(toast_box(shot.at(x, second_top - 1)));
  EXPECT_EQ(window->close(), 0);
}

TEST_F(ClientWindowTest, ToastSitsAboveTheCompactTabBar) {
  auto window = open("token = \"tok\"\nwindow = [700.0, 600.0]\n");
  window->capture();
  window->toast("Device removed");
  std::this_thread::sleep_for(400ms);
  const Image shot = window->capture();
  const int bottom = 600 - 68 - 20;
  EXPECT_TRUE(toast_box(shot.at(350, bottom - 3)));
  EXPECT_FALSE(toast_box(shot.at(350, bottom + 2)));
  EXPECT_EQ(window->close(), 0);
}

TEST_F(ClientWindowTest, RedrawsAboutTwentyTimesASecondWhileAToastShows) {
  auto window = open(signed_in_960);
  window->capture();
  window->toast("Device removed");
  const auto shown = window->frames();
  std::this_thread::sleep_for(1s);
  const auto a_second_later = window->frames();
  EXPECT_GE(a_second_later - shown, 10u);  // 20 on an idle machine
  EXPECT_LE(a_second_later - shown, 30u);
  std::this_thread::sleep_for(3s);  // the toast has expired
  const auto expired = window->frames();
  std::this_thread::sleep_for(1s);
  EXPECT_LE(window->frames() - expired, 2u);
  EXPECT_EQ(window->close(), 0);
}

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Under openbox, moved and resized by the window manager on the client's request.
// The chrome's texts, laid out here in the client's fonts to know where they belong.
class ChromeTextTest : public ClientWindowTest {
 protected:
  struct Box {
    int x0, y0, x1, y1;  // pixels; the ends exclusive
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  };

  static TextLayout laid_out(std::string_view text, Family family, float size, float spacing) {
    return TextSpec{std::string(text), family,  size,  Color{},        std::nullopt,
                    std::nullopt,      spacing, false, TextAlign::Left}
        .layout_job();
  }
  // The layout's box at `min`, a pixel wider each way for bearings.
  static Box box_at(ImVec2 min, const TextLayout& layout) {
    return {static_cast<int>(std::floor(min.x)) - 1, static_cast<int>(std::floor(min.y)) - 1,
            static_cast<int>(std::ceil(min.x + layout.size.x)) + 1,
            static_cast<int>(std::ceil(min.y + layout.size.y)) + 1};
  }
  // Glyph cores: fully covered pixels in the text's colour.
  static bool ink(Color pixel, Color text) {
    auto close = [](int a, int b) { return std::abs(a - b) <= 16; };
    return close(pixel.r, text.r) && close(pixel.g, text.g) && close(pixel.b, text.b);
  }

  test::HeadlessGui fonts_;
};

TEST_F(ChromeTextTest, TitleInkStaysInsideItsBox) {
  struct Case {
    const char* chrome;
    bool dark;
    bool centred;
  } cases[] = {{"linux", false, true}, {"windows", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chrome);
    const Palette& p = c.dark ? dark_palette() : light_palette();
    std::vector<std::string> args = {"--chrome", c.chrome};
    if (c.dark) {
      args.insert(args.end(), {"--theme", "dark"});
    }
    auto window = open(signed_in_960, args);
    const Image shot = window->capture();
    const TextLayout title = laid_out("Quorvanet", Family::Jk700, 12, 0.12f);
    const float left = c.centred ? 480 - title.size.x / 2 : 36;
    const Box box = box_at({left, 19 - title.size.y / 2}, title);
    int inside = 0;
    int stray = 0;
    // The bar between the window's edge (and the Windows look's icon) and the
    // caption buttons.
    for (int y = 2; y < 36; ++y) {
      for (int x = 32; x < 960 - 150; ++x) {
        const Color pixel = shot.at(x, y);
        if (box.contains(x, y)) {
          inside += ink(pixel, p.text_tertiary) ? 1 : 0;
        } else if (pixel != opaque(p.surface)) {
          ++stray;
        }
      }
    }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(stray, 0);
    EXPECT_EQ(window->close(), 0);
  }
}

TEST_F(ChromeTextTest, RussianTabLabelsAreTranslatedAndCentred) {
  auto window = open("token = \"tok\"\nwindow = [700.0, 600.0]\n", {"--lang", "ru"});
  const Image shot = window->capture();
  const Palette& p = light_palette();
  const auto slots = tab_slot_rects({{0, 600 - 68}, {700, 600}});
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const TabSlot& slot = tab_slots()[i];
    SCOPED_TRACE(slot.label_key);
    const bool selected = i == 0;  // the client starts on Home
    const TextLayout label = laid_out(i18n::tr(entry::Lang::Ru, slot.label_key),
                                      selected ? Family::Jk700 : Family::Jk400, 11, 0);
    const float top = 600 - 68 + 40;
    int first = -1;
    int last = -1;
    int cores = 0;
    for (int y = static_cast<int>(top); y < static_cast<int>(top + label.size.y); ++y) {
      // Clear of the window's outline at the left and right edge.
      for (int x = std::max(static_cast<int>(slots[i].min.x), 2);
           x < std::min(static_cast<int>(slots[i].max.x), 700 - 2); ++x) {
        const Color pixel = shot.at(x, y);
        if (pixel == opaque(p.surface)) {
          continue;
        }
        first = first < 0 ? x : std::min(first, x);
        last = std::max(last, x);
        cores += ink(pixel, selected ? p.accent : p.text_faint) ? 1 : 0;
      }
    }
    // The ink spans the Russian label's width (bearings aside), centred in the slot.
    EXPECT_NEAR(last - first + 1, label.size.x, 3);
    EXPECT_NEAR((first + last + 1) / 2.0, slots[i].center().x, 2);
    EXPECT_GT(cores, 3);
  }
  EXPECT_EQ(window->close(), 0);
}

// The sidebar of the wide layout: rows from 38 + 60, 38 high; the status row's
// centre 24 above the bottom; the promotion card's bottom 46 above it.
TEST_F(ChromeTextTest, SidebarPaintsTheSelectedRowTheStatusDotAndThePromoGradient) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const Palette& p = dark ? dark_palette() : light_palette();
    auto window = open(signed_in_960, dark ? std::vector<std::string>{"--theme", "dark"}
                                           : std::vector<std::string>{});
    const Image shot = window->capture();
    EXPECT_THAT(shot.at(170, 117), Near(over(p.accent_tint_strong, p.sidebar_fill)));  // Home
    EXPECT_EQ(shot.at(170, 155), opaque(p.sidebar_fill));                              // Servers
    EXPECT_THAT(shot.at(22, 600 - 24), Near(over(p.border_strong, p.sidebar_fill)));
    EXPECT_EQ(shot.at(900, 80), opaque(p.canvas));  // clear of the pane's round button

    // The card's height follows its texts; its gradient runs along the diagonal.
    const float title = std::max(laid_out("Try for free", Family::Jk700, 13, 0).size.y, 16.0F);
    const float height = 14 + title + 4 + laid_out("1 day", Family::Jk400, 11, 0).size.y + 14;
    const float bottom = 600 - 46;
    const ImVec2 centre{116, bottom - height / 2};
    // Clear of the rounded corners, the texts and the ring at the top right.
    for (const ImVec2 at : {ImVec2{30, bottom - 6}, ImVec2{140, bottom - 6}}) {
      const float t =
          std::clamp(((at.x + 0.5F - centre.x) + (at.y + 0.5F - centre.y)) / (208 + height) + 0.5F,
                     0.0F, 1.0F);
      auto channel = [t](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
      };
      const Color want{channel(p.brand_start.r, p.brand_end.r),
                       channel(p.brand_start.g, p.brand_end.g),
                       channel(p.brand_start.b, p.brand_end.b), 255};
      const Color got = shot.at(static_cast<int>(at.x), static_cast<int>(at.y));
      EXPECT_NEAR(got.r, want.r, 2) << at.x;
      EXPECT_NEAR(got.g, want.g, 2) << at.x;
      EXPECT_NEAR(got.b, want.b, 2) << at.x;
    }
    EXPECT_EQ(window->close(), 0);
  }
}

TEST_F(ClientWindowTest, ARowClickOpensItsScreenAsACardAtTheTopOfThePane) {
  const Palette& p = light_palette();
  auto window = open(signed_in_960);
  window->capture();
  const auto row = window->item("nav/nav_devices");  // still a stand-in: 40 high
  ASSERT_TRUE(row);
  EXPECT_EQ(row->center().y, 231);
  display_->run_client({"xdotool", "mousemove", std::to_string(static_cast<int>(row->center().x)),
                        std::to_string(static_cast<int>(row->center().y)), "click", "1"});
  display_->run_client({"xdotool", "mousemove", "900", "560"});
  window->capture();
  const Image shot = window->capture();
  EXPECT_THAT(shot.at(170, 231), Near(over(p.accent_tint_strong, p.sidebar_fill)));  // Devices
  EXPECT_EQ(shot.at(170, 117), opaque(p.sidebar_fill));
  // The pane is inset 28 from 232 to 960; the card 560 × 0.875 wide in it, centred.
  EXPECT_EQ(shot.at(596, 80), opaque(p.surface));
  EXPECT_THAT(shot.at(596, 66), Near(over(p.border, p.surface)));
  EXPECT_EQ(shot.at(311, 80), opaque(p.canvas));   // clear of the shadow's blur
  EXPECT_NE(shot.at(316, 80), opaque(p.surface));  // the outline's left edge
  EXPECT_EQ(window->close(), 0);
}

// A suite of its own: its API server's countries and servers stay with it.
class ServersWindowTest : public ClientWindowTest {
 protected:
  // Clicks the middle of the rectangle and lets the next frames draw.
  static void press(ClientWindow& window, const Rect& item) {
    click_at(window, item.center());
    xdotool({"mousemove", "5", "790"});
    window.capture();
  }
};

// Whether some pixel of the box is (nearly) the colour: a glyph's fully covered core.
bool painted_in(const Image& shot, const Rect& box, Color want) {
  for (int y = static_cast<int>(box.min.y); y < static_cast<int>(box.max.y); ++y) {
    for (int x = static_cast<int>(box.min.x); x < static_cast<int>(box.max.x); ++x) {
      const Color c = shot.at(x, y);
      if (std::abs(c.r - want.r) <= 1 && std::abs(c.g - want.g) <= 1 &&
          std::abs(c.b - want.b) <= 1) {
        return true;
      }
    }
  }
  return false;
}

TEST_F(ServersWindowTest, TheAutomaticLatencyTestFillsTheServerRows) {
  const Palette& p = light_palette();
  const auto de = qn::test::listen_on("127.0.0.1");
  const auto fi = qn::test::listen_on("127.0.0.1");
  const std::uint16_t closed = qn::test::free_tcp_port();
  api_->script("/v1/countries",
               {ScriptedReply::ok(R"({"countries":[{"country":"DE"},{"country":"FI"},)"
                                  R"({"country":"NL"}],"default_country":"DE"})")});
  api_->script("/v1/servers",
               {ScriptedReply::ok(fmt::format(
                   R"({{"servers":[{{"id":1,"hostname":"127.0.0.1","port":{},"country":"DE"}},)"
                   R"({{"id":2,"hostname":"127.0.0.1","port":{},"country":"FI"}},)"
                   R"({{"id":3,"hostname":"127.0.0.1","port":{},"country":"NL"}}]}})",
                   de.addr.port(), fi.addr.port(), closed))});
  auto window = open("token = \"tok\"\nwindow = [480.0, 800.0]\n");
  std::optional<Rect> card;
  for (int i = 0; i < 50 && !card; ++i) {
    window->capture();
    card = window->item("current-server");
  }
  ASSERT_TRUE(card);
  for (int i = 0; i < 3 && window->state().find("screen=Home") != std::string::npos; ++i) {
    press(*window, *card);
  }

  // The test ran after the country list arrived; its figures show once they are in.
  bool measured = false;
  for (int i = 0; i < 50 && !measured; ++i) {
    const auto row = window->item("DE");
    ASSERT_TRUE(row) << "not on the Servers screen";
    const Image shot = window->capture();
    const float right = row->max.x;
    const float cy = row->center().y;
    measured =
        shot.at(static_cast<int>(right - 110), static_cast<int>(cy + 3)) == opaque(p.success);
    if (!measured) {
      std::this_thread::sleep_for(100ms);
    }
  }
  ASSERT_TRUE(measured) << "the fourth bar of DE never lit";
  const Image shot = window->capture();
  for (const char* code : {"DE", "FI", "NL"}) {
    SCOPED_TRACE(code);
    const auto row = window->item(code);
    ASSERT_TRUE(row);
    const float right = row->max.x;
    const float cy = row->center().y;
    const Rect latency{{right - 46 - 40, cy - 8}, {right - 46, cy + 8}};
    const bool answered = std::string_view(code) != "NL";
    // "{v}ms" in success with four lit bars; "— ms" in text_faint with none lit.
    EXPECT_EQ(painted_in(shot, latency, opaque(p.success)), answered);
    EXPECT_EQ(painted_in(shot, latency, opaque(p.text_faint)), !answered);
    EXPECT_EQ(shot.at(static_cast<int>(right - 125), static_cast<int>(cy + 5)),
              opaque(answered ? p.success : p.border));
    EXPECT_EQ(shot.at(static_cast<int>(right - 110), static_cast<int>(cy + 3)),
              opaque(answered ? p.success : p.border));
  }
  EXPECT_EQ(window->close(), 0);
}

// Wide, 960 × 720: the pane runs from (260, 66) to (932, 692); its hero column is
// 333 wide, the traffic card's top 118.5 below the pane's in the other column.
TEST_F(ServersWindowTest, QuickConnectConnectsAndTheHomeScreenFollows) {
  const Palette& p = light_palette();
  api_->script("/v1/countries",
               {ScriptedReply::ok(R"({"countries":[{"country":"DE"},{"country":"FI"}]})")});
  api_->script("/v1/connect",
               {ScriptedReply::ok(
                   R"({"servers":[{"hostname":"node-a","vless_config":{"public_key":"pk",)"
                   R"("short_id":"0a","sni":"www.example.com"}}],)"
                   R"("vless_uuid":"0b3c1f7e-0000-4000-8000-00000000c0de","country":"FI"})")});
  auto window = open("token = \"tok\"\nwindow = [960.0, 720.0]\n");
  std::optional<Rect> row;
  for (int i = 0; i < 50 && !row; ++i) {
    window->capture();
    row = window->item("FI");
  }
  ASSERT_TRUE(row);
  const auto card = window->item("current-server");
  ASSERT_TRUE(card);
  const float cx = 260 + 333 / 2.0F;
  const Rect eyebrow{{cx - 60, 66 + 28}, {cx + 60, 66 + 28 + 14}};
  const Rect uptime{{cx - 80, card->min.y - 110}, {cx + 80, card->min.y - 5}};  // below the halos
  Image shot = window->capture();
  EXPECT_FALSE(painted_in(shot, uptime, opaque(p.text)));

  // A loaded machine may lose a press; the row may move as latencies arrive.
  for (int i = 0; i < 3 && window->state().find("\"Disconnected\"") != std::string::npos; ++i) {
    row = window->item("FI");
    ASSERT_TRUE(row);
    press(*window, *row);
  }
  const std::string connected = window->wait_for_state("Connected FI", 20s);
  ASSERT_NE(connected.find("Connected FI"), std::string::npos) << connected;
  EXPECT_TRUE(painted_in(window->capture(), eyebrow, opaque(p.success)));  // "PROTECTED"
  std::this_thread::sleep_for(1500ms);                                     // a stats tick or two
  shot = window->capture();
  EXPECT_TRUE(painted_in(shot, uptime, opaque(p.text)));
  // The download meter lights from the bottom up, never with a gap.
  const float strip_bottom = 66 + 118.5F + 173 - 16;
  const float h = (173 - 32 - 13 * 3) / 14.0F;
  bool below_lit = true;
  for (int i = 0; i < 14; ++i) {
    SCOPED_TRACE(i);
    const float cy = strip_bottom - static_cast<float>(i) * (h + 3) - h / 2;
    const bool lit = shot.at(613 + 10, static_cast<int>(cy)) == Color::opaque(0x10D068);
    EXPECT_TRUE(below_lit || !lit);
    below_lit = lit;
  }
  EXPECT_EQ(window->close(), 0);
}

// Compact, 480 × 800: the bell's dot once an open ticket is loaded, and a premium
// account connecting with the round button.
TEST_F(ServersWindowTest, CompactHomeBellDotAndRoundButton) {
  const Palette& p = light_palette();
  api_->script("/v1/user/status", {ScriptedReply::ok(R"({"is_active":true,"is_premium":true})")});
  api_->script("/v1/countries", {ScriptedReply::ok(R"({"countries":[{"country":"DE"}]})")});
  api_->script("/v1/support/tickets",
               {ScriptedReply::ok(R"({"tickets":[{"slug":"a","status":"open"},)"
                                  R"({"slug":"b","status":"closed"}]})")});
  api_->script("/v1/connect",
               {ScriptedReply::ok(
                   R"({"servers":[{"hostname":"node-a","vless_config":{"public_key":"pk",)"
                   R"("short_id":"0a","sni":"www.example.com"}}],)"
                   R"("vless_uuid":"0b3c1f7e-0000-4000-8000-00000000c0de","country":"DE"})")});
  auto window = open("token = \"tok\"\nwindow = [480.0, 800.0]\n");
  std::optional<Rect> bell;
  for (int i = 0; i < 50 && !bell; ++i) {
    window->capture();
    bell = window->item("bell");
  }
  ASSERT_TRUE(bell);
  // The tickets come with the account; one of them is open.
  const ImVec2 dot{bell->center().x + 6, bell->center().y - 7};
  bool dotted = false;
  for (int i = 0; i < 50 && !dotted; ++i) {
    dotted =
        window->capture().at(static_cast<int>(dot.x), static_cast<int>(dot.y)) == opaque(p.danger);
    if (!dotted) {
      std::this_thread::sleep_for(100ms);
    }
  }
  EXPECT_TRUE(dotted) << "no dot on the bell";

  const auto card = window->item("current-server");
  ASSERT_TRUE(card);
  for (int i = 0; i < 3 && window->state().find("\"Disconnected\"") != std::string::npos; ++i) {
    press(*window, {{240 - 10, card->min.y - 58 - 120}, {240 + 10, card->min.y - 58 - 100}});
  }
  const std::string connected = window->wait_for_state("Connected DE", 20s);
  ASSERT_NE(connected.find("Connected DE"), std::string::npos) << connected;
  const Rect eyebrow{{180, 38 + 16 + 68}, {300, 38 + 16 + 68 + 14}};
  EXPECT_TRUE(painted_in(window->capture(), eyebrow, opaque(p.success)));  // "PROTECTED"

  for (int i = 0; i < 3 && window->state().find("screen=Home") != std::string::npos; ++i) {
    press(*window, *bell);
  }
  EXPECT_NE(window->state().find("screen=Support"), std::string::npos);
  // The Support screen draws no bell.
  EXPECT_NE(window->capture().at(static_cast<int>(dot.x), static_cast<int>(dot.y)),
            opaque(p.danger));
  EXPECT_EQ(window->close(), 0);
}

class ManagedWindowTest : public ClientWindowTest {
 protected:
  static void SetUpTestSuite() { start_suite(true); }

  Geometry geometry(const std::string& id) {
    const auto out = display_->run_client({"xdotool", "getwindowgeometry", "--shell", id}).output;
    Geometry g;
    auto value = [&](const char* key) {
      const auto at = out.find(key);
      return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + std::strlen(key));
    };
    g.x = value("X=");
    g.y = value("Y=");
    g.width = value("WIDTH=");
    g.height = value("HEIGHT=");
    return g;
  }
  bool maximized(const std::string& id) {
    return display_->run_client({"xprop", "-id", id, "_NET_WM_STATE"})
               .output.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos;
  }
  // Presses the primary button at `from`, moves in ten steps 60 ms apart to `to` and
  // releases, from one xdotool.
  static void drag(int x0, int y0, int x1, int y1) {
    std::vector<std::string> args = {"mousemove", std::to_string(x0), std::to_string(y0),
                                     "mousedown", "1"};
    for (int step = 1; step <= 10; ++step) {
      args.insert(args.end(),
                  {"sleep", "0.06", "mousemove", std::to_string(x0 + (x1 - x0) * step / 10),
                   std::to_string(y0 + (y1 - y0) * step / 10)});
    }
    args.insert(args.end(), {"mouseup", "1"});
    xdotool(std::move(args));
  }
  // Waits up to 5 s until `done` holds for the window's geometry: a deadline, since
  // each look starts xdotool, which takes a quarter of a second on a loaded machine.
  Geometry await_geometry(const std::string& id, const std::function<bool(const Geometry&)>& done) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    Geometry g = geometry(id);
    while (!done(g) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
      g = geometry(id);
    }
    return g;
  }
  // Two clicks at (x, y) from one xdotool, each press and release 90 ms after the
  // last: the frames of the presses come inside the toolkit's 0.3 s, with time for
  // a frame of the release between them (presses within one frame fold into one).
  // Starting xdotool once per step would take a quarter of a second on a loaded
  // machine.
  static void double_click(int x, int y) {
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1", "sleep", "0.09",
             "mouseup", "1", "sleep", "0.09", "mousedown", "1", "sleep", "0.09", "mouseup", "1"});
  }
};

TEST_F(ManagedWindowTest, TitleDragMovesAndCornerDragResizes) {
  auto window = open(signed_in_960);
  window->capture();
  const std::string id = window_id();
  // Up and left, leaving room on the screen to grow, and staying clear of the screen's
  // edges, which the window manager snaps to. The point grabbed stays under
  // the pointer: the window goes as far as the pointer, even when the frame that
  // hands the move to the window manager comes after the pointer set off. A loaded
  // machine may draw no frame at all while the title is held: dragged again then.
  Geometry start = geometry(id);
  Geometry moved = start;
  for (int tries = 0; tries < 3 && moved.x == start.x; ++tries) {
    window->capture();
    start = moved;
    drag(start.x + 300, start.y + 19, start.x + 180, start.y - 31);
    moved = await_geometry(
        id, [&](const Geometry& g) { return g.x == start.x - 120 && g.y == start.y - 50; });
  }
  EXPECT_EQ(moved.x, start.x - 120);
  EXPECT_EQ(moved.y, start.y - 50);
  EXPECT_EQ(moved.width, 960);

  // A loaded machine may draw no frame while the corner is held: dragged again then.
  Geometry resized = moved;
  for (int tries = 0; tries < 3 && resized.width <= moved.width + 50; ++tries) {
    window->capture();
    drag(moved.x + moved.width - 3, moved.y + moved.height - 3, moved.x + moved.width + 97,
         moved.y + moved.height + 57);
    resized = await_geometry(id, [&](const Geometry& g) { return g.width > moved.width + 50; });
  }
  EXPECT_GT(resized.width, 1010);
  EXPECT_GT(resized.height, 630);
  // Saved by the first frame more than 2 s after the last check.
  std::this_thread::sleep_for(2100ms);
  window->frames();
  EXPECT_NE(window->saved_config()->find(fmt::format("{}.0", resized.width)), std::string::npos)
      << *window->saved_config();
  EXPECT_EQ(window->close(), 0);
}

TEST_F(ManagedWindowTest, DoubleClickOnTheTitleMaximizesAndRestores) {
  auto window = open(signed_in_960);
  window->capture();
  const std::string id = window_id();
  const Geometry start = geometry(id);
  // A loaded machine can draw the frames between the presses more than the double
  // click's 0.3 s apart: the double click is given again while nothing changed.
  auto double_click_until = [&](int x, int y, int width) {
    Geometry g;
    for (int tries = 0; tries < 5 && g.width != width; ++tries) {
      double_click(x, y);
      g = await_geometry(id, [&](const Geometry& now) { return now.width == width; });
    }
    return g;
  };
  EXPECT_EQ(double_click_until(start.x + 300, start.y + 19, 1280).width, 1280);
  EXPECT_TRUE(maximized(id));
  const Image shot = window->capture();
  EXPECT_EQ(shot.width, 1280);
  EXPECT_EQ(shot.at(0, 0).a, 255);  // square corners, no zones
  std::this_thread::sleep_for(2100ms);
  window->frames();
  EXPECT_NE(window->saved_config()->find("960.0"), std::string::npos);  // never saved maximized

  EXPECT_EQ(double_click_until(300, 19, 960).width, 960);
  EXPECT_FALSE(maximized(id));
  EXPECT_EQ(window->close(), 0);
}

TEST_F(ManagedWindowTest, CloseButtonExitsCleanlyWhileRepliesArrive) {
  // Replies land while the window closes: their redraw requests race the shut-down.
  api_->script("/v1/countries", {ScriptedReply::ok("{\"countries\":[]}").delay_head(400ms)});
  auto window = open(signed_in_960);
  window->capture();
  const std::string id = window_id();
  const Geometry g = geometry(id);
  display_->run_client({"xdotool", "mousemove", std::to_string(g.x + g.width - 22),
                        std::to_string(g.y + 19), "click", "1"});
  // No "close" command: the button ended it.
  const std::optional<int> status = window->wait(15s);
  EXPECT_EQ(status, 0) << window->output();
  EXPECT_EQ(window->output().find("Sanitizer"), std::string::npos) << window->output();
  EXPECT_TRUE(fs::exists(window->home() / ".cache" / "Quorvanet" / "usage.json"));
}

// Signed-in forms driven end to end: the pointer and keys of xdotool, the requests
// the API server received.
class ClientFormsTest : public ClientWindowTest {
 protected:
  // Settles the frame (a new screen takes two), then clicks the middle of the item.
  void click(ClientWindow& window, const std::string& id) {
    window.capture();
    window.capture();
    const auto rect = window.item(id);
    ASSERT_TRUE(rect) << id;
    display_->run_client({"xdotool", "mousemove",
                          std::to_string(static_cast<int>(rect->center().x)),
                          std::to_string(static_cast<int>(rect->center().y)), "click", "1"});
  }
  void type(const std::string& text) {
    display_->run_client({"xdotool", "type", "--delay", "20", text});
  }
  // Held over a frame: the toolkit reads keys as they are down at the frame's start
  // (and may repeat it meanwhile, which single-line fields ignore).
  void key(ClientWindow& window, const std::string& name) {
    display_->run_client({"xdotool", "keydown", name});
    window.capture();
    display_->run_client({"xdotool", "keyup", name});
    window.capture();
  }
};

TEST_F(ClientFormsTest, RedeemSendsTheTrimmedCodeAndGoesHome) {
  api_->script("/v1/billing/redeem",
               {ScriptedReply::ok(R"({"plan_slug":"premium-1m","duration_days":30})")});
  auto window = open(signed_in_960);
  click(*window, "nav/nav_account");
  click(*window, "Redeem code");
  click(*window, "redeem-code");
  type("  abc-DEF  ");
  key(*window, "Return");
  const auto body = request_body("POST", "/v1/billing/redeem");
  ASSERT_TRUE(body);
  EXPECT_NE(body->find(R"("code": "abc-DEF")"), std::string::npos) << *body;
  // The success leaves the form for Home.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (window->item("redeem-code") && std::chrono::steady_clock::now() < deadline) {
    window->capture();
  }
  EXPECT_FALSE(window->item("redeem-code"));
  EXPECT_FALSE(window->item("nav/nav_home").has_value() && window->item("Redeem code").has_value());
  EXPECT_EQ(window->close(), 0);
}

TEST_F(ClientFormsTest, ANewRequestSendsTheTrimmedTexts) {
  api_->script(
      "/v1/support/tickets",
      {ScriptedReply::ok(R"({"tickets":[]})"),
       ScriptedReply::ok(R"({"ticket":{"ref":"Q-7","slug":"q-7","subject":"s",)"
                         R"("category":"billing","status":"open","updated_label":"now"}})")});
  auto window = open(signed_in_960);
  click(*window, "nav/nav_support");
  click(*window, "New request");
  click(*window, "chip");  // the last chip: "other"
  click(*window, "ticket-subject");
  type("  Slow evenings  ");
  click(*window, "ticket-message");
  // Inner blanks stay; the kept line break is a table case of the form's own test.
  type("  first line,  second line  ");
  click(*window, "Submit request");
  const auto body = request_body("POST", "/v1/support/tickets");
  ASSERT_TRUE(body);
  EXPECT_NE(body->find(R"("subject": "Slow evenings")"), std::string::npos) << *body;
  EXPECT_NE(body->find(R"("category": "other")"), std::string::npos) << *body;
  EXPECT_NE(body->find(R"("message": "first line,  second line")"), std::string::npos) << *body;
  EXPECT_EQ(window->close(), 0);
}

TEST_F(ClientFormsTest, AReplyShowsANewAccentBubbleOnTheRight) {
  const char* ticket = open_ticket;
  script_open_ticket("Hello, how can we help?");
  api_->script("/v1/support/ticket/reply",
               {ScriptedReply::ok(fmt::format(
                   R"({{"ticket":{},"messages":[{{"from":"support","time_label":"9:00",)"
                   R"("text":"Hello, how can we help?"}},)"
                   R"({{"from":"user","time_label":"9:01","text":"It drops every hour"}}]}})",
                   ticket))});
  const Palette& p = light_palette();
  auto accent_right = [&](const Image& shot) {
    int n = 0;
    for (int y = 120; y < 560; ++y) {
      for (int x = 700; x < 900; ++x) {
        n += shot.at(x, y) == opaque(p.accent) ? 1 : 0;
      }
    }
    return n;
  };
  auto window = open(signed_in_960);
  click(*window, "nav/nav_support");
  click(*window, "ticket-card");
  click(*window, "ticket-reply");
  window->capture();
  const int before = accent_right(window->capture());
  type("  It drops every hour ");
  key(*window, "Return");
  const auto body = request_body("POST", "/v1/support/ticket/reply");
  ASSERT_TRUE(body);
  EXPECT_NE(body->find(R"("slug": "q-9")"), std::string::npos) << *body;
  EXPECT_NE(body->find(R"("message": "It drops every hour")"), std::string::npos) << *body;
  int after = before;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (after <= before + 500 && std::chrono::steady_clock::now() < deadline) {
    after = accent_right(window->capture());
  }
  EXPECT_GT(after, before + 500);
  EXPECT_EQ(window->close(), 0);
}

// Escape lets go of a field and keeps what was typed in it, in a one-line field and
// in the many-line message alike.
TEST_F(ClientFormsTest, EscapeKeepsWhatWasTyped) {
  api_->script(
      "/v1/support/tickets",
      {ScriptedReply::ok(R"({"tickets":[]})"),
       ScriptedReply::ok(R"({"ticket":{"ref":"Q-8","slug":"q-8","subject":"s",)"
                         R"("category":"connection","status":"open","updated_label":"now"}})")});
  const std::size_t from = api_->requests().size();
  auto window = open(signed_in_960);
  click(*window, "nav/nav_support");
  click(*window, "New request");
  click(*window, "ticket-subject");
  type("Slow evenings");
  key(*window, "Escape");
  click(*window, "ticket-message");
  type("It stalls");
  key(*window, "Escape");
  click(*window, "Submit request");
  const auto body = request_body("POST", "/v1/support/tickets", 15s, from);
  ASSERT_TRUE(body);
  EXPECT_NE(body->find(R"("subject": "Slow evenings")"), std::string::npos) << *body;
  EXPECT_NE(body->find(R"("message": "It stalls")"), std::string::npos) << *body;
  EXPECT_EQ(window->close(), 0);
}

// Ticket A opened with a slow answer, then left for ticket B: A's late answer leaves
// B on screen, and a reply typed there goes to B.
TEST_F(ClientFormsTest, ALateAnswerForAnotherTicketLeavesTheOpenOneAlone) {
  auto ticket = [](const char* slug, const char* subject) {
    return fmt::format(R"({{"ref":"Q-{0}","slug":"{0}","subject":"{1}","category":"connection",)"
                       R"("status":"open","updated_label":"now"}})",
                       slug, subject);
  };
  auto thread = [&](const char* slug, const char* subject) {
    return fmt::format(R"({{"ticket":{},"messages":[{{"from":"support","time_label":"9:00",)"
                       R"("text":"About {}"}}]}})",
                       ticket(slug, subject), subject);
  };
  api_->script("/v1/support/tickets",
               {ScriptedReply::ok(fmt::format(R"({{"tickets":[{},{}]}})", ticket("a", "First"),
                                              ticket("b", "Second")))});
  api_->script("/v1/support/ticket?slug=a",
               {ScriptedReply::ok(thread("a", "First")).delay_head(3s)});
  api_->script("/v1/support/ticket?slug=b", {ScriptedReply::ok(thread("b", "Second"))});
  api_->script("/v1/support/ticket/reply", {ScriptedReply::ok(thread("b", "Second"))});
  const std::size_t from = api_->requests().size();
  auto window = open(signed_in_960);
  click(*window, "nav/nav_support");
  window->capture();
  window->capture();
  // The cards stand one above the other; the item found is the last, ticket b.
  const auto second = window->item("ticket-card");
  ASSERT_TRUE(second);
  const ImVec2 first_at{second->center().x, second->min.y - second->height() / 2};
  display_->run_client({"xdotool", "mousemove", std::to_string(static_cast<int>(first_at.x)),
                        std::to_string(static_cast<int>(first_at.y)), "click", "1"});
  ASSERT_TRUE(request_body("GET", "/v1/support/ticket?slug=a", 15s, from));
  click(*window, "back");
  display_->run_client({"xdotool", "mousemove",
                        std::to_string(static_cast<int>(second->center().x)),
                        std::to_string(static_cast<int>(second->center().y)), "click", "1"});
  ASSERT_TRUE(request_body("GET", "/v1/support/ticket?slug=b", 15s, from));
  // a's answer comes 3 s after its request; by then b is shown.
  const auto until = std::chrono::steady_clock::now() + 4s;
  while (std::chrono::steady_clock::now() < until) {
    window->capture();
  }
  click(*window, "ticket-reply");
  type("For the second");
  key(*window, "Return");
  const auto body = request_body("POST", "/v1/support/ticket/reply", 15s, from);
  ASSERT_TRUE(body);
  EXPECT_NE(body->find(R"("slug": "b")"), std::string::npos) << *body;
  EXPECT_EQ(window->close(), 0);
}

}  // namespace
}  // namespace quorvanet::gui
