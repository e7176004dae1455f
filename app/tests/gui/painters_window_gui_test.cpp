// Painters, icons and flags drawn by the GPU in a real window on a private X
// server, read back from the window's own capture.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "entry/client.hpp"
#include "gui/theme/palette.hpp"
#include "tests/fixtures/private_display.hpp"
#include "tests/fixtures/process.hpp"
#include "tests/gui/captured_image.hpp"

namespace quorvanet::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qn::test::PrivateDisplay;
using qn::test::Process;
using qn::test::TempDir;

MATCHER_P2(Within, want, tolerance, "") {
  auto close = [&](int a, int b) { return std::abs(a - b) <= tolerance; };
  *result_listener << "got " << int(arg.r) << "," << int(arg.g) << "," << int(arg.b) << ","
                   << int(arg.a);
  return close(arg.r, want.r) && close(arg.g, want.g) && close(arg.b, want.b) &&
         close(arg.a, want.a);
}

class PaintersWindowTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    if (auto why = PrivateDisplay::unavailable()) {
      skip_ = *why;
      return;
    }
    auto display = PrivateDisplay::start("800x800x24");
    if (!display) {
      skip_ = fmt::format("{:#}", display.error());
      return;
    }
    display_ = std::move(*display);
  }
  static void TearDownTestSuite() { display_.reset(); }
  void SetUp() override {
    if (!skip_.empty()) {
      GTEST_SKIP() << skip_;
    }
  }

  // qn-paint-run's scene in the light or the dark palette.
  Image scene(bool dark) {
    const fs::path out = dir_.path() / (dark ? "dark.png" : "light.png");
    std::vector<std::string> argv = {"env",
                                     "-i",
                                     "PATH=/usr/bin:/bin",
                                     "HOME=" + dir_.path().string(),
                                     "DISPLAY=" + display_->name(),
                                     "LIBGL_ALWAYS_SOFTWARE=1",
                                     QN_PAINT_RUN,
                                     out.string()};
    if (dark) {
      argv.insert(argv.end(), {"--theme", "dark"});
    }
    auto run = Process::spawn(std::move(argv));
    EXPECT_TRUE(run);
    if (run) {
      EXPECT_EQ(run->wait(60s), 0) << run->output();
    }
    return load_png(out);
  }

  inline static std::unique_ptr<PrivateDisplay> display_;
  inline static std::string skip_;
  TempDir dir_;
};

TEST_P(PaintersWindowTest, PixelsLandAsThePaintersDescribe) {
  const bool dark = GetParam();
  entry::DARK_THEME.store(dark);
  const Palette& p = current_palette();
  entry::DARK_THEME.store(false);
  const Image picture = scene(dark);
  ASSERT_FALSE(picture.empty());
  const Color canvas{p.canvas.r, p.canvas.g, p.canvas.b, 255};

  // The minus icon's stroke, tinted: exactly the tint.
  EXPECT_THAT(picture.at(44, 234), Within(p.accent, 1));

  // The de flag's three bands.
  EXPECT_THAT(picture.at(300, 214), Within(Color::opaque(0x000001), 2));
  EXPECT_THAT(picture.at(300, 240), Within(Color::opaque(0xFF0000), 2));
  EXPECT_THAT(picture.at(300, 266), Within(Color::opaque(0xFFCC00), 2));

  // The card's shadow darkens the canvas just below the card, not 6 points lower.
  const Color below = picture.at(110, 101);
  EXPECT_LT(below.r + below.g + below.b, canvas.r + canvas.g + canvas.b);
  EXPECT_THAT(picture.at(110, 107), Within(canvas, 0));

  // The gradient within 2 of its formula, on the 208 x 70 card at (20, 120).
  for (const auto& [x, y] : {std::pair{40, 140}, {124, 155}, {210, 175}, {60, 180}}) {
    const float t = std::clamp(((x + 0.5F - 124) + (y + 0.5F - 155)) / 278 + 0.5F, 0.0F, 1.0F);
    auto channel = [t](std::uint8_t a, std::uint8_t b) {
      return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
    };
    const Color want{channel(p.brand_start.r, p.brand_end.r),
                     channel(p.brand_start.g, p.brand_end.g),
                     channel(p.brand_start.b, p.brand_end.b), 255};
    EXPECT_THAT(picture.at(x, y), Within(want, 2)) << x << "," << y;
  }

  // Half-transparent red lands premultiplied over the canvas.
  EXPECT_THAT(picture.at(70, 310), Within(over(Color::hex(0x80000080), canvas), 1));
}

INSTANTIATE_TEST_SUITE_P(Themes, PaintersWindowTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace quorvanet::gui
