// The built-in icons and flags: every asset rasterises, the cache rasterises each
// size once and remembers failures, and icon/flag pick the right image or none.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "entry/client.hpp"
#include "gui/platform/image_cache.hpp"
#include "gui/platform/svg_raster.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/builtin_images.hpp"
#include "gui/widgets/image.hpp"
#include "resources/embedded.hpp"
#include "tests/headless_frame.hpp"

namespace quorvanet::resources {
std::span<const Embedded> images();
}

namespace quorvanet::gui {
namespace {

using test::HeadlessFrame;

// Textures as numbers; remembers every image it was given.
class RecordingStore final : public TextureStore {
 public:
  // Keeps a reference, not a copy: the vector belongs to the fixture and has to outlive the cache
  // that owns this store.
  explicit RecordingStore(std::vector<RgbaImage>& made) : made_(made) {}
  ImTextureID create(const RgbaImage& image) override {
    made_.push_back(image);
    // The image is stored first, so ids start at 0x1001. They are distinct and not null, which
    // lets the tests read a null id as "no texture".
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(0x1000 + made_.size()));
  }
  void destroy(ImTextureID) override {}

 private:
  std::vector<RgbaImage>& made_;
};

// A cache installed over the built-in images, recording what it was asked for.
class ImagesTest : public ::testing::Test {
 protected:
  ImagesTest()
      : cache_(std::make_unique<RecordingStore>(made), [this](std::string_view uri) {
          // Runs when the cache turns to its source for an image, so the list shows what was not
          // answered from the cache.
          asked.emplace_back(uri);
          return builtin_image(uri);
        }) {
    set_image_cache(&cache_);
  }
  // The destructor's body runs before the members are destroyed, so the global pointer is cleared
  // while the cache still exists.
  ~ImagesTest() override { set_image_cache(nullptr); }

  // The draw commands that show one of our textures.
  static int image_commands() {
    int n = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
      for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer) {
        // Text is drawn with the font atlas, so a command that has elements and another texture
        // shows one of the test's images. The draw data belongs to the last rendered frame, so
        // call this after gui.frame.
        n += cmd.ElemCount > 0 && cmd.TextureId != ImGui::GetIO().Fonts->TexID;
      }
    }
    return n;
  }

  HeadlessFrame gui;
  // Both lists come before cache_, which refers to them, and so are destroyed after it.
  std::vector<RgbaImage> made;
  std::vector<std::string> asked;

 private:
  ImageCache cache_;
};

TEST(BuiltinImages, EveryIconAndFlagRasterisesAt24PixelsAndLucideStrokesAreWhite) {
  // Our own coloured drawings; every other icon image is white line art.
  const std::vector<std::string_view> coloured = {"svg/brand.svg", "svg/brand-dark.svg",
                                                  "svg/google.svg", "svg/pay-sbp.svg"};
  int icons = 0;
  int flags = 0;
  for (const auto& file : resources::images()) {
    const bool is_flag = file.name.starts_with("flag/");
    (is_flag ? flags : icons)++;
    auto image = rasterize_svg(file.bytes, 24, is_flag ? 18 : 24);
    ASSERT_TRUE(image) << file.name << ": " << fmt::format("{:#}", image.error());
    int covered = 0;
    for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
      const std::uint8_t* px = &image->pixels[i];
      if (px[3] == 0) {
        continue;
      }
      ++covered;
      // Faint edge pixels are left out: with so little alpha the colour has few steps to be
      // recovered from, at alpha 10 about 25 of 255 apiece.
      if (!is_flag && std::ranges::find(coloured, file.name) == coloured.end() && px[3] >= 32) {
        ASSERT_GE(std::min({px[0], px[1], px[2]}), 250) << file.name << " pixel " << i / 4;
      }
    }
    // Catches a drawing that rasterises without an error yet comes out blank or nearly so.
    EXPECT_GT(covered, 20) << file.name;
  }
  // The exact counts make a lost file show up; adding an icon or a flag means raising them here.
  EXPECT_EQ(icons, 54);
  EXPECT_EQ(flags, 271);
}

TEST(BuiltinImages, UrisNameIconsAndFlags) {
  EXPECT_TRUE(builtin_image("bytes://svg/zap.svg"));
  EXPECT_TRUE(builtin_image("bytes://svg/brand-dark.svg"));
  EXPECT_TRUE(builtin_image("bytes://flag/lv.svg"));
  EXPECT_TRUE(builtin_image("bytes://flag/gb-eng.svg"));
  EXPECT_FALSE(builtin_image("svg/zap.svg"));
  EXPECT_FALSE(builtin_image("bytes://flag/zz.svg"));
}

// The view box matches the 2 by 1 image, so each rectangle fills one pixel. The second has half
// opacity: alpha becomes 0x80, while its colour must come back as 40 80 FF and not darkened by
// that alpha.
TEST(SvgRaster, StraightAlphaFromCairosPremultipliedWords) {
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 2 1">)"
      R"(<rect width="1" height="1" fill="#ff8000"/>)"
      R"(<rect x="1" width="1" height="1" fill="#4080ff" fill-opacity="0.5"/></svg>)";
  auto image = rasterize_svg(qn::as_bytes(std::string_view(svg)), 2, 1);
  ASSERT_TRUE(image);
  EXPECT_THAT(image->pixels,
              ::testing::ElementsAre(0xFF, 0x80, 0x00, 0xFF, 0x40, 0x80, 0xFF, 0x80));
  EXPECT_FALSE(rasterize_svg(qn::as_bytes(std::string_view("<svg")), 4, 4));
}

TEST_F(ImagesTest, OneRasterisationPerSizeAndFailuresAreNotRetried) {
  ImageCache& cache = *image_cache();
  const auto first = cache.texture("bytes://svg/zap.svg", 24, 24);
  EXPECT_EQ(cache.texture("bytes://svg/zap.svg", 24, 24), first);
  EXPECT_TRUE(cache.texture("bytes://svg/zap.svg", 32, 32));
  EXPECT_FALSE(cache.texture("bytes://svg/none.svg", 24, 24));
  EXPECT_FALSE(cache.texture("bytes://svg/none.svg", 24, 24));
  EXPECT_EQ(made.size(), 2U);
  // Three lookups: zap at 24, zap again at 32, and the missing name once, since its failure is
  // remembered. Two of them gave an image.
  EXPECT_EQ(asked.size(), 3U);
}

TEST_F(ImagesTest, IconDrawsKnownNamesOnlyAndTheDarkLogoUnderTheDarkPalette) {
  static const Rect rect{{10, 10}, {34, 34}};
  gui.frame([](ImDrawList& list) {
    // None of these reaches the cache: names are matched with their case, and "brand-dark" is
    // refused as an icon name although its image exists.
    for (const char* name : {"", "Brand", "nope", "brand-dark"}) {
      icon(list, name, rect, Color::opaque(0xFFFFFF));
    }
  });
  EXPECT_EQ(image_commands(), 0);
  EXPECT_TRUE(asked.empty());

  gui.frame([](ImDrawList& list) { icon(list, "zap", rect, Color::opaque(0x5B3FE4)); });
  EXPECT_EQ(image_commands(), 1);
  ASSERT_EQ(made.size(), 1U);
  EXPECT_EQ(made[0].width, 24);
  EXPECT_EQ(asked, std::vector<std::string>{"bytes://svg/zap.svg"});

  for (const bool dark : {false, true}) {
    // The theme flag is shared by the whole program, so it is set back to light after the loop for
    // the tests that follow.
    entry::DARK_THEME.store(dark);
    gui.frame([](ImDrawList& list) { icon(list, "brand", rect, Color::opaque(0xFFFFFF)); });
  }
  entry::DARK_THEME.store(false);
  // The list still holds zap from the frame before. The one name "brand" leads to two images,
  // chosen by the theme at the time of drawing.
  EXPECT_EQ(asked, (std::vector<std::string>{"bytes://svg/zap.svg", "bytes://svg/brand.svg",
                                             "bytes://svg/brand-dark.svg"}));
}

TEST_F(ImagesTest, FlagCodesIgnoreCaseAndOnlyVisibleFlagsRasterise) {
  gui.frame([](ImDrawList& list) {
    flag(list, "DE", {50, 50}, 24);
    flag(list, "de", {50, 80}, 24);
    flag(list, "De", {50, 110}, 24);
    flag(list, "GB-ENG", {50, 140}, 24);
    list.PushClipRect({0, 0}, {100, 100});
    flag(list, "fr", {50, 400}, 24);  // below the clip rectangle
    list.PopClipRect();
  });
  // Three spellings of DE share one image and GB-ENG adds the second. The French flag lies at y
  // 400, outside the clip that ends at 100, and is dropped before the cache is asked.
  EXPECT_EQ(made.size(), 2U);
  EXPECT_EQ(made[0].height, 18);
  EXPECT_EQ(asked, (std::vector<std::string>{"bytes://flag/de.svg", "bytes://flag/gb-eng.svg"}));
}

TEST_F(ImagesTest, UnknownFlagCodeDrawsItsLettersAndNoImage) {
  int vertices = 0;
  gui.frame([&](ImDrawList& list) {
    const int before = list.VtxBuffer.Size;
    flag(list, "zz", {100, 100}, 40);
    // Counts what the flag itself added, whatever the list held before. The letters use the font
    // texture, so they do not show up as an image command.
    vertices = list.VtxBuffer.Size - before;
  });
  EXPECT_GT(vertices, 0);
  EXPECT_EQ(image_commands(), 0);
  EXPECT_TRUE(asked.empty());
}

// A 24 wide flag gets a radius of 3; narrow ones do not go below 2 and wide ones not above 4, and
// the smaller interface scale leaves that upper limit at 4.
TEST(FlagCorner, RadiusFollowsWidthAndScale) {
  struct Row {
    float width;
    float scale;
    float radius;
  };
  for (const Row row : {Row{24, 1, 3}, Row{64, 1, 4}, Row{64, 0.875F, 4}, Row{12, 1, 2},
                        Row{8, 1, 2}, Row{40, 0.875F, 4}}) {
    const ScopedUiScale scale(row.scale);
    EXPECT_EQ(flag_corner_radius(row.width), row.radius) << row.width << " at " << row.scale;
  }
}

}  // namespace
}  // namespace quorvanet::gui
