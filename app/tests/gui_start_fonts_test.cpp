#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/fonts/fonts.hpp"
#include "gui/fonts/start_fonts.hpp"
#include "gui/shell/ui_scale.hpp"

namespace quorvanet::gui {
namespace {

// What a frame draws from an atlas: each font's name and size, each glyph's code
// point, box, texture coordinates and advance, and the pixels.
std::vector<std::string> picture_of(ImFontAtlas& atlas) {
  std::vector<std::string> lines;
  for (const ImFont* font : atlas.Fonts) {
    lines.push_back(std::string(font->GetDebugName()) + " " + std::to_string(font->FontSize));
    for (const ImFontGlyph& g : font->Glyphs) {
      lines.push_back(std::to_string(g.Codepoint) + " " + std::to_string(g.X0) + " " +
                      std::to_string(g.Y0) + " " + std::to_string(g.X1) + " " +
                      std::to_string(g.Y1) + " " + std::to_string(g.U0) + " " +
                      std::to_string(g.V0) + " " + std::to_string(g.U1) + " " +
                      std::to_string(g.V1) + " " + std::to_string(g.AdvanceX));
    }
  }
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  lines.push_back(std::to_string(width) + "x" + std::to_string(height));
  lines.emplace_back(reinterpret_cast<const char*>(pixels), std::size_t(width) * height);
  return lines;
}

class StartFontsTest : public ::testing::Test {
 protected:
  // The bake runs while no context exists, as it does while the window opens.
  void SetUp() override { ASSERT_EQ(ImGui::GetCurrentContext(), nullptr); }
  void TearDown() override { set_display_scale(saved_scale_); }

 private:
  float saved_scale_ = display_scale();
};

TEST_F(StartFontsTest, TheThreadBakesWhatTheGuiThreadBakesAtTheDisplayScaleGiven) {
  set_display_scale(1.5F);
  ImFontAtlas serial;
  bake_start_fonts(serial);
  const std::vector<std::string> want = picture_of(serial);

  set_display_scale(1);  // the scale start() is given is the one baked at
  StartFonts fonts;
  fonts.start(1.5F);
  ImFontAtlas& atlas = fonts.take();
  EXPECT_EQ(display_scale(), 1.5F);
  EXPECT_TRUE(picture_of(atlas) == want) << "the fonts baked on the thread differ";

  // A context made over the atlas draws the first screen's sizes as baked, and leaves
  // the atlas, which it does not own, as it found it.
  ImGuiContext* context = ImGui::CreateContext(&atlas);
  use_standard_font(ImGui::GetIO());
  EXPECT_TRUE(font_id(Weight::Bold, 22).exact());
  EXPECT_TRUE(family_font(Family::Mono700, 30).exact());
  EXPECT_EQ(std::string(ImGui::GetIO().FontDefault->GetDebugName()).rfind("jakarta600", 0), 0U);
  ImGui::DestroyContext(context);
  EXPECT_EQ(atlas.Fonts.Size, serial.Fonts.Size);
  EXPECT_TRUE(picture_of(atlas) == want);
}

// A window that fails to open drops the bake while it may still run: the atlas goes
// only after the bake has ended (the sanitizers see a write into a freed atlas).
TEST_F(StartFontsTest, DroppedUntakenItWaitsForItsBake) {
  auto fonts = std::make_unique<StartFonts>();
  fonts->start(1);
  fonts.reset();
}

}  // namespace
}  // namespace quorvanet::gui
