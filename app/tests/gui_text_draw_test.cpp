/*
 * Checks where draw_text puts its glyph quads and in which colour, by reading back the vertices it
 * adds to ImGui's foreground draw list. The fixture sets up a headless GUI, and each text is laid
 * out first and then drawn in a frame of its own. The vertices are compared with the layout's
 * baseline, pen positions and glyph bearings.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>

#include "gui/text/text_draw.hpp"
#include "tests/headless_gui.hpp"

namespace quorvanet::gui {
namespace {

using test::HeadlessGui;

class TextDrawTest : public ::testing::Test {
 protected:
  // gui_ is built before this body runs, so GetIO has a context to work on. NewFrame needs a
  // screen size and a time step, and no platform backend supplies them here.
  TextDrawTest() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(400, 300);
    io.DeltaTime = 1.0f / 60;
  }

  static TextSpec spec(std::string text, float size) {
    return {std::move(text), Family::Jk700, size, Color{11, 11, 26, 255},
            std::nullopt,    std::nullopt,  0,    false,
            TextAlign::Left};
  }

  // Draws one laid-out text into a fresh frame; the quads' vertices come back.
  static std::vector<ImDrawVert> drawn(const TextLayout& layout, ImVec2 origin, Color color) {
    ImGui::NewFrame();
    ImDrawList& list = *ImGui::GetForegroundDrawList();
    // Vertices already in the list are skipped, and the new ones are copied out because the next
    // frame resets the list.
    const int before = list.VtxBuffer.Size;
    draw_text(list, layout, origin, color);
    std::vector<ImDrawVert> vertices(list.VtxBuffer.begin() + before, list.VtxBuffer.end());
    ImGui::EndFrame();
    return vertices;
  }

  // Y grows downwards, so the largest y is the lowest edge; with no vertices the result is -1.
  static float bottom(const std::vector<ImDrawVert>& vertices) {
    float y = -1;
    for (const auto& v : vertices) {
      y = std::max(y, v.pos.y);
    }
    return y;
  }

  HeadlessGui gui_;
};

TEST_F(TextDrawTest, TextsOfTwoSizesShareABaselineThroughTheirFirstBaseline) {
  const float baseline = 100;
  for (float size : {12.0f, 30.0f}) {
    SCOPED_TRACE(size);
    const TextLayout layout = spec("x", size).layout_job();
    // 'x' stands on the baseline.
    const float y =
        bottom(drawn(layout, ImVec2(10, baseline - layout.first_baseline), Color{11, 11, 26, 255}));
    EXPECT_NEAR(y, baseline, 1.0f);
  }
}

TEST_F(TextDrawTest, GlyphsLandOnWholePixelsInTheStraightColour) {
  const TextLayout layout = layout_text(spec("ab", 12), font_id(Weight::Bold, 12));
  // A half-transparent red, premultiplied.
  const auto vertices = drawn(layout, ImVec2(10.6f, 20.3f), Color{128, 0, 0, 128});
  // Two glyphs with four vertices each, so vertices[4] is the top left corner of the "b".
  ASSERT_EQ(vertices.size(), 8u);
  // ImGui blends straight alpha, so the premultiplied red is divided by its alpha: 128 * 255 / 128
  // = 255.
  EXPECT_EQ(vertices[0].col, IM_COL32(255, 0, 0, 128));
  // Each quad starts at floor(origin) + pen + the glyph's bearing.
  const ImFontGlyph* b = layout.font.font->FindGlyph('b');
  // The origin 10.6 is floored to 10. X0 is in the baked font's pixels, so it is scaled to the
  // size laid out.
  EXPECT_FLOAT_EQ(vertices[4].pos.x, 10 + layout.glyphs[1].pos.x + b->X0 * layout.font.scale());
}

TEST_F(TextDrawTest, EmptyTextDrawsNothing) {
  const TextLayout layout = layout_text(spec("", 12), font_id(Weight::Bold, 12));
  EXPECT_TRUE(drawn(layout, ImVec2(0, 0), Color{11, 11, 26, 255}).empty());
}

}  // namespace
}  // namespace quorvanet::gui
