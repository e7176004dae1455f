// The client's real window on X servers whose Xft.dpi asks for 200 % and 150 %:
// the window's pixels are its points × the scale, the sign-in card is drawn and
// clicked at the scaled pixels, its text comes from fonts baked at the scaled size,
// and a resize from outside is saved in points. The suite's own 96 dpi display
// gives the scale-1 figures.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>

#include "gui/theme/palette.hpp"
#include "tests/gui/client_window.hpp"

namespace quorvanet::gui {
namespace {

struct DisplayScaleCase {
  const char* name;
  int dpi;
  float scale;
};
constexpr DisplayScaleCase display_scales[] = {{"200%", 192, 2.0F}, {"150%", 144, 1.5F}};

constexpr const char* sign_in_config = "window = [960.0, 600.0]\n";

Rect scaled_rect(const Rect& r, float scale) {
  return {{r.min.x * scale, r.min.y * scale}, {r.max.x * scale, r.max.y * scale}};
}

// Each edge within a pixel.
void expect_within_a_pixel(const Rect& got, const Rect& want, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_NEAR(got.min.x, want.min.x, 1);
  EXPECT_NEAR(got.min.y, want.min.y, 1);
  EXPECT_NEAR(got.max.x, want.max.x, 1);
  EXPECT_NEAR(got.max.y, want.max.y, 1);
}

// The box of the pixels painted exactly in `color`, one past its right and bottom.
std::optional<Rect> painted_box(const Image& image, Color color) {
  std::optional<Rect> box;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.at(x, y) != color) {
        continue;
      }
      const Rect pixel{{float(x), float(y)}, {float(x + 1), float(y + 1)}};
      box = box ? Rect{{std::min(box->min.x, pixel.min.x), std::min(box->min.y, pixel.min.y)},
                       {std::max(box->max.x, pixel.max.x), std::max(box->max.y, pixel.max.y)}}
                : pixel;
    }
  }
  return box;
}

class DisplayScaleTest : public ClientWindowTest {
 protected:
  static void SetUpTestSuite() {
    start_suite(false);
    if (!skip_.empty()) {
      return;
    }
    for (const auto& c : display_scales) {
      auto display = PrivateDisplay::start();
      if (!display) {
        skip_ = "set-up failed";
        return;
      }
      if (auto set = (*display)->set_dpi(c.dpi); !set) {
        skip_ = fmt::format("{:#}", set.error());
        return;
      }
      scaled_[c.dpi] = std::move(*display);
    }
  }
  static void TearDownTestSuite() {
    scaled_.clear();
    ClientWindowTest::TearDownTestSuite();
  }

  std::unique_ptr<ClientWindow> open_at(const DisplayScaleCase& c, const std::string& config) {
    return std::make_unique<ClientWindow>(*scaled_.at(c.dpi), *api_, certs_->ca_file(), config);
  }
  static void xdotool_on(const DisplayScaleCase& c, std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    scaled_.at(c.dpi)->run_client(std::move(args));
  }
  // Without a window manager the window sits at the screen's origin.
  static void click_on(const DisplayScaleCase& c, ClientWindow& window, ImVec2 p) {
    xdotool_on(c, {"mousemove", std::to_string(std::lround(p.x)), std::to_string(std::lround(p.y)),
                   "mousedown", "1"});
    window.frames();
    window.frames();
    xdotool_on(c, {"mouseup", "1"});
    window.frames();
    window.frames();
  }

  static inline std::map<int, std::unique_ptr<PrivateDisplay>> scaled_;
};

TEST_F(DisplayScaleTest, OpensAtItsSizeInPointsTimesTheScale) {
  struct Size {
    const char* config;
    int width;
    int height;
  };
  const Size sizes[] = {{"window = [800.0, 640.0]\n", 800, 640}, {"", 960, 600}};
  for (const auto& c : display_scales) {
    for (const auto& size : sizes) {
      SCOPED_TRACE(fmt::format("{} {}x{}", c.name, size.width, size.height));
      auto window = open_at(c, size.config);
      const Image shot = window->capture();
      EXPECT_EQ(shot.width, std::lround(size.width * c.scale));
      EXPECT_EQ(shot.height, std::lround(size.height * c.scale));
      EXPECT_EQ(window->close(), 0);
    }
  }
}

TEST_F(DisplayScaleTest, SignInCardIsDrawnBakedAndClickedAtTheScale) {
  const char* const buttons[] = {"Sign in", "Sign up", "I have a code"};
  // Every window is started at once, so that their starts overlap.
  auto window_at_one = open(sign_in_config);
  std::map<int, std::unique_ptr<ClientWindow>> scaled_windows;
  for (const auto& c : display_scales) {
    scaled_windows[c.dpi] = open_at(c, sign_in_config);
    // The pointer off the window: no button shows its hover look.
    xdotool_on(c, {"mousemove", "2559", "1599"});
  }
  std::map<std::string, Rect> at_one;
  int glyph_at_one = 0;
  {
    auto window = std::move(window_at_one);
    window->capture();
    window->frames();  // the card has fitted its height to its content
    for (const char* b : buttons) {
      const auto r = window->item(b);
      ASSERT_TRUE(r) << b;
      at_one[b] = *r;
    }
    ASSERT_EQ(std::sscanf(window->glyph(13).c_str(), "glyph 13 baked %d", &glyph_at_one), 1);
    EXPECT_EQ(window->close(), 0);
  }
  const Color accent = opaque(light_palette().accent);
  for (const auto& c : display_scales) {
    SCOPED_TRACE(c.name);
    auto window = std::move(scaled_windows.at(c.dpi));
    window->capture();
    window->frames();
    const Image shot = window->capture();
    // Text is measured in device pixels, so the card's content may be a point shorter or
    // taller than at scale 1 and the card, centred, that much higher or lower: the
    // buttons lie within a point of their place, each a pixel from its place beside
    // the first.
    const auto first = window->item(buttons[0]);
    ASSERT_TRUE(first);
    const ImVec2 shift{first->min.x - at_one[buttons[0]].min.x,
                       first->min.y - at_one[buttons[0]].min.y};
    EXPECT_LE(std::abs(shift.x), 1);
    EXPECT_LE(std::abs(shift.y), 1);
    for (const char* b : buttons) {
      const auto r = window->item(b);
      ASSERT_TRUE(r) << b;
      expect_within_a_pixel(scaled_rect(*r, c.scale),
                            scaled_rect(at_one[b].translated(shift), c.scale), b);
    }
    // The primary button's fill covers its rectangle's pixels, and no more.
    const auto fill = painted_box(shot, accent);
    ASSERT_TRUE(fill);
    expect_within_a_pixel(*fill, scaled_rect(*window->item("Sign in"), c.scale), "accent fill");

    // Baked at 13 × scale pixels: the letter is the scale-1 one × scale, within one.
    int glyph = 0;
    ASSERT_EQ(std::sscanf(window->glyph(13).c_str(), "glyph 13 baked %d", &glyph), 1)
        << window->glyph(13);
    EXPECT_NEAR(glyph, glyph_at_one * c.scale, 1);

    click_on(c, *window, scaled_rect(*window->item("Sign up"), c.scale).center());
    EXPECT_TRUE(window->item("login-confirm")) << "the register form did not open";
    EXPECT_EQ(window->close(), 0);
  }
}

TEST_F(DisplayScaleTest, AResizeFromOutsideIsSavedInPoints) {
  for (const auto& c : display_scales) {
    SCOPED_TRACE(c.name);
    auto window = open_at(c, "token = \"tok\"\nwindow = [960.0, 600.0]\n");
    window->capture();
    const auto found = scaled_.at(c.dpi)->run_client(
        {"xdotool", "search", "--onlyvisible", "--class", "quorvanet"});
    ASSERT_EQ(found.status, 0);
    const std::string id = found.output.substr(0, found.output.find('\n'));
    const int width = std::lround(1000 * c.scale);
    const int height = std::lround(800 * c.scale);
    xdotool_on(c, {"windowsize", id, std::to_string(width), std::to_string(height)});
    ASSERT_EQ(window->capture().width, width);
    // Saved by the first frame more than 2 s after the last check.
    std::this_thread::sleep_for(2100ms);
    window->frames();
    EXPECT_NE(window->saved_config()->find("window = [\n    1000.0,\n    800.0,\n]"),
              std::string::npos)
        << *window->saved_config();
    EXPECT_EQ(window->close(), 0);
  }
}

}  // namespace
}  // namespace quorvanet::gui
