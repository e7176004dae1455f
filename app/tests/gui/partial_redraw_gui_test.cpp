// A window that redraws only the tiles a frame changed shows the same pixels as one
// that draws the frame whole: qn-paint-run's changing scene, drawn step after step,
// against the same last step drawn from the start, on private X servers at the
// display scales 1, 1.5 and 2.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "tests/fixtures/file_text.hpp"
#include "tests/fixtures/private_display.hpp"
#include "tests/fixtures/process.hpp"

namespace quorvanet::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qn::test::PrivateDisplay;
using qn::test::Process;
using qn::test::TempDir;

constexpr int last_step = 9;

class PartialRedrawTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    if (auto why = PrivateDisplay::unavailable()) {
      skip_ = *why;
      return;
    }
    for (const int dpi : {96, 144, 192}) {
      auto display = PrivateDisplay::start("1000x1400x24");
      if (!display) {
        skip_ = fmt::format("{:#}", display.error());
        return;
      }
      if (auto set = (*display)->set_dpi(dpi); !set) {
        skip_ = fmt::format("{:#}", set.error());
        return;
      }
      displays_[dpi] = std::move(*display);
    }
  }
  static void TearDownTestSuite() { displays_.clear(); }
  void SetUp() override {
    if (!skip_.empty()) {
      GTEST_SKIP() << skip_;
    }
  }

  // The PNG bytes of the scene's frame written with `how` ("--moving" or "--at").
  std::string picture(const std::string& how, int step) {
    const fs::path out = dir_.path() / fmt::format("{}{}.png", how, step);
    auto run =
        Process::spawn({"env", "-i", "PATH=/usr/bin:/bin", "HOME=" + dir_.path().string(),
                        "DISPLAY=" + displays_.at(GetParam())->name(), "LIBGL_ALWAYS_SOFTWARE=1",
                        QN_PAINT_RUN, out.string(), how, std::to_string(step)});
    EXPECT_TRUE(run);
    if (run) {
      EXPECT_EQ(run->wait(60s), 0) << run->output();
    }
    return qn::test::file_text(out);
  }

  inline static std::map<int, std::unique_ptr<PrivateDisplay>> displays_;
  inline static std::string skip_;
  TempDir dir_;
};

TEST_P(PartialRedrawTest, StepsDrawnOneAfterAnotherEndAsTheLastStepDrawnWhole) {
  const std::string stepped = picture("--moving", last_step);
  ASSERT_FALSE(stepped.empty());
  EXPECT_TRUE(stepped == picture("--at", last_step))
      << "the frames' partial redraws left other pixels than a whole frame draws";
  if (GetParam() == 96) {
    EXPECT_FALSE(stepped == picture("--at", last_step - 1)) << "the scene does not change";
  }
}

INSTANTIATE_TEST_SUITE_P(DisplayScales, PartialRedrawTest, ::testing::Values(96, 144, 192),
                         [](const auto& info) { return fmt::format("dpi{}", info.param); });

}  // namespace
}  // namespace quorvanet::gui
