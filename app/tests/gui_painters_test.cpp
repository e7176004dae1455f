// The painters read back from a headless frame's draw list: what they place and
// in which colours.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "gui/platform/paint.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/painters.hpp"
#include "tests/headless_frame.hpp"

namespace quorvanet::gui {
namespace {

using test::HeadlessFrame;

// Runs a painter inside a headless frame, collects the vertices it appended and checks them as
// plain geometry and colour. painted() does this for single shapes; the last test reads the whole
// draw list, because there the indices and the split into draw commands matter. With anti-aliasing
// off the vertices are the shape's own points, so they can be counted and measured; with it on,
// transparent fringe vertices join them. Expected positions are worked out by hand from the rects,
// with y growing downwards.
struct Vertex {
  ImVec2 pos;
  ImU32 col;
  std::uint8_t alpha() const { return static_cast<std::uint8_t>(col >> IM_COL32_A_SHIFT); }
};

class PaintersTest : public ::testing::Test {
 protected:
  // The vertices `paint` adds to the host window's list.
  std::vector<Vertex> painted(const std::function<void(ImDrawList&)>& paint,
                              bool anti_aliased = true) {
    std::vector<Vertex> out;
    gui.frame([&](ImDrawList& list) {
      if (!anti_aliased) {
        list.Flags &= ~(ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AntiAliasedLines |
                        ImDrawListFlags_AntiAliasedLinesUseTex);
      }
      // The window's list may already hold vertices, so only those after this mark belong to the
      // painter.
      const int before = list.VtxBuffer.Size;
      paint(list);
      for (int i = before; i < list.VtxBuffer.Size; ++i) {
        out.push_back({list.VtxBuffer[i].pos, list.VtxBuffer[i].col});
      }
    });
    return out;
  }

  HeadlessFrame gui;
};

constexpr Color red = Color::opaque(0xFF0000);
const Rect card{{100, 100}, {308, 170}};  // 208 x 70

TEST_F(PaintersTest, RingOutsidePaintsNothingInsideTheWhole96Gon) {
  // A circle around (500, 500) misses the card and leaves nothing. The next one spans 180 to 220
  // by 115 to 155, wholly inside, so clipping must keep all 96 points.
  EXPECT_TRUE(painted([](ImDrawList& l) { paint_ring(l, card, red, 18, 500, 500, 20); }).empty());

  const auto inside =
      painted([](ImDrawList& l) { paint_ring(l, card, red, 18, 200, 135, 20); }, false);
  ASSERT_EQ(inside.size(), 96U);
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const float angle = static_cast<float>(i) / 96 * 2 * std::numbers::pi_v<float>;
    EXPECT_NEAR(inside[i].pos.x, 200 + 20 * std::cos(angle), 1e-3) << i;
    EXPECT_NEAR(inside[i].pos.y, 135 + 20 * std::sin(angle), 1e-3) << i;
  }
}

TEST_F(PaintersTest, RingClipRadiusAboveHalfTheHeightRoundsTheEndsFully) {
  // A circle over the whole card leaves the card's rounded outline.
  auto outline = [&](float clip_radius) {
    // The radius of 400 reaches past the card's corners, about 110 from its centre, so only the
    // clip shapes the result.
    return painted([&](ImDrawList& l) { paint_ring(l, card, red, clip_radius, 204, 135, 400); },
                   false);
  };
  // Both must come out as 35, half of the card's height of 70.
  const auto capped = outline(1000);
  const auto half = outline(35);
  ASSERT_EQ(capped.size(), half.size());
  for (std::size_t i = 0; i < capped.size(); ++i) {
    EXPECT_NEAR(capped[i].pos.x, half[i].pos.x, 1e-3);
    EXPECT_NEAR(capped[i].pos.y, half[i].pos.y, 1e-3);
  }
  // The left end is a half circle of radius 35 around (135, 135).
  for (const Vertex& v : half) {
    if (v.pos.x < 135) {
      EXPECT_NEAR(std::hypot(v.pos.x - 135, v.pos.y - 135), 35, 0.1);
    }
  }
  EXPECT_NE(outline(10).front().pos.x, half.front().pos.x);
}

TEST_F(PaintersTest, RingOverACornerLeavesNoSliverEdges) {
  // The cut at the card's right edge lands 0.2 points from a clip corner point.
  const auto shape =
      painted([](ImDrawList& l) { paint_ring(l, card, red, 18, 300, 105, 40); }, false);
  ASSERT_GE(shape.size(), 3U);
  // Point 21 of the 96-gon, at 78.75 degrees, is (307.8, 144.2), almost on the crossing with the
  // right edge at x = 308; keeping both would leave an edge of about 0.2. The modulo includes the
  // closing edge from the last point to the first.
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const ImVec2 a = shape[i].pos;
    const ImVec2 b = shape[(i + 1) % shape.size()].pos;
    EXPECT_GT(std::max(std::abs(a.x - b.x), std::abs(a.y - b.y)), 0.5F) << i;
  }
}

TEST_F(PaintersTest, BrandGradientColoursEveryVertexByItsDiagonalPosition) {
  const Palette& p = current_palette();
  const auto vertices =
      painted([](ImDrawList& l) { paint_brand_gradient(l, card, CornerRadii::all(18)); });
  ASSERT_FALSE(vertices.empty());
  int fringe = 0;
  for (const Vertex& v : vertices) {
    // The fringe fades in the gradient's own colour, never towards black.
    if (v.alpha() == 0) {
      ++fringe;
    } else {
      ASSERT_EQ(v.alpha(), 255);
    }
    // 278 is width plus height, 208 + 70, so the top left corner (100, 100) gives -139 / 278 + 0.5
    // = 0, the centre 0.5 and the bottom right corner 1.
    const float t = std::clamp(((v.pos.x - 204) + (v.pos.y - 135)) / 278 + 0.5F, 0.0F, 1.0F);
    auto channel = [t](std::uint8_t a, std::uint8_t b) {
      return static_cast<ImU32>(std::lround(a + (b - a) * t));
    };
    EXPECT_EQ(v.col, IM_COL32(channel(p.brand_start.r, p.brand_end.r),
                              channel(p.brand_start.g, p.brand_end.g),
                              channel(p.brand_start.b, p.brand_end.b), v.alpha()))
        << v.pos.x << "," << v.pos.y;
  }
  // Each outline point yields one solid and one fringe vertex, so exactly half are transparent.
  EXPECT_EQ(fringe * 2, static_cast<int>(vertices.size()));
}

TEST_F(PaintersTest, BlurRampsFromFullInsideToNothingOutsideAndGrowsTheRadius) {
  const Rect rect{{100, 100}, {200, 140}};
  const Color grey = Color::hex(0x40404080);
  const auto vertices =
      painted([&](ImDrawList& l) { fill_rect(l, rect, grey, CornerRadii::all(10), 6.7F); });
  // b = 6: the radius becomes 13; the ramp runs from 3 inside to 3 outside.
  const ImVec2 centre{200 - 13, 100 + 13};
  for (const Vertex& v : vertices) {
    const ImU32 colour = v.col & ~IM_COL32_A_MASK;
    EXPECT_EQ(colour, to_imgui(grey) & ~IM_COL32_A_MASK);
    // Picks the vertices of the top right corner's arc. Around its centre (187, 113) they form two
    // rings, at 13 - 3 = 10 with full alpha and at 13 + 3 = 16 with none; the ramp is the blend
    // between them.
    if (v.pos.x > centre.x + 0.5F && v.pos.y < centre.y - 0.5F) {
      const float distance = std::hypot(v.pos.x - centre.x, v.pos.y - centre.y);
      EXPECT_NEAR(distance, v.alpha() == 0 ? 16 : 10, 0.15) << int(v.alpha());
    }
    EXPECT_TRUE(v.alpha() == 0 || v.alpha() == 0x80);
  }

  // A 4-point bar: the ramp stops just short of its width, so it never folds.
  const Rect bar{{100, 100}, {104, 120}};
  float right = 0;
  for (const Vertex& v : painted([&](ImDrawList& l) { fill_rect(l, bar, grey, {}, 32); })) {
    right = std::max(right, v.pos.x);
  }
  // The ramp is 3.9 wide, not 32: its inner edges sit 1.95 inside each side, at 101.95 and 102.05,
  // and so do not cross.
  EXPECT_NEAR(right, 104 + 3.9F / 2, 0.01);
}

// Where two corners meet (a pill's ends) the path has no straight side between
// them: the ramp must not shoot out there.
TEST_F(PaintersTest, BlurredPillsStayWithinHalfTheBlurOfTheirEdge) {
  const Color grey = Color::hex(0x40404080);
  // The three shapes put the meeting corners at the left and right, at the top and bottom, and on
  // all four sides. Half the blur of 24 is 12, and the bounds add half a point of slack.
  for (const Rect& pill :
       {Rect{{100, 100}, {300, 137}}, Rect{{100, 100}, {137, 300}}, Rect{{100, 100}, {137, 137}}}) {
    for (const Vertex& v :
         painted([&](ImDrawList& l) { fill_rect(l, pill, grey, CornerRadii::all(99), 24); })) {
      EXPECT_GE(v.pos.x, pill.min.x - 12.5F);
      EXPECT_LE(v.pos.x, pill.max.x + 12.5F);
      EXPECT_GE(v.pos.y, pill.min.y - 12.5F);
      EXPECT_LE(v.pos.y, pill.max.y + 12.5F);
    }
  }
}

TEST_F(PaintersTest, BlurredCircleIsARingWithoutSpikesWhereItsCornersMeet) {
  // The round button's shadow: radius 94 on a 188 square, blur 24.
  const Rect square{{100, 100}, {288, 288}};
  const Color grey = Color::hex(0x40404080);
  const auto vertices =
      painted([&](ImDrawList& l) { fill_rect(l, square, grey, CornerRadii::all(94), 24); });
  ASSERT_FALSE(vertices.empty());
  for (const Vertex& v : vertices) {
    const float distance = std::hypot(v.pos.x - 194, v.pos.y - 194);
    // 94 plus or minus half the blur: 106 where the shadow ends, 82 where it is still full.
    EXPECT_NEAR(distance, v.alpha() == 0 ? 106 : 82, 0.2) << v.pos.x << "," << v.pos.y;
  }
  // A pill's outline: its half-circle ends meet at the middle of each side.
  const Rect pill{{100, 100}, {300, 151}};
  for (const Vertex& v : painted(
           [&](ImDrawList& l) { stroke_rect_inside(l, pill, red, CornerRadii::all(26), 1.5F); })) {
    EXPECT_GE(v.pos.x, 99.0F);  // the stroke and its half-point fringe
    EXPECT_LE(v.pos.x, 301.0F);
  }
}

TEST_F(PaintersTest, RadiiAreWholeAndAtMostExactlyHalfTheShorterSide) {
  // Radius 10 on a 20-point square is a circle: every outline point 10 from the centre.
  const Rect square{{100, 100}, {120, 120}};
  // All three end up as 10: 10.4 loses its fraction and 300 is held to half the side of 20.
  for (const float radius : {10.0F, 10.4F, 300.0F}) {
    for (const Vertex& v : painted(
             [&](ImDrawList& l) { fill_rect(l, square, red, CornerRadii::all(radius)); }, false)) {
      EXPECT_NEAR(std::hypot(v.pos.x - 110, v.pos.y - 110), 10, 0.01) << radius;
    }
  }
}

TEST_F(PaintersTest, OutlineInsideTheEdgeIsInsetByHalfTheStroke) {
  const Rect rect{{100, 100}, {140, 120}};
  float min_x = 1e9;
  float max_x = -1e9;
  for (const Vertex& v :
       painted([&](ImDrawList& l) { stroke_rect_inside(l, rect, red, {}, 2); }, false)) {
    min_x = std::min(min_x, v.pos.x);
    max_x = std::max(max_x, v.pos.x);
  }
  EXPECT_NEAR(min_x, 100, 1e-3);
  EXPECT_NEAR(max_x, 140, 1e-3);
}

TEST_F(PaintersTest, SignalBarsLitFromTheLeftWithTheirHeights) {
  const Palette& p = current_palette();
  for (const int lit : {0, 2, 4}) {
    const auto vertices =
        painted([&](ImDrawList& l) { paint_signal_bars(l, lit, 100, 200); }, false);
    ASSERT_EQ(vertices.size() % 4, 0U);
    // The four bars have equal vertex counts and come in order from the left, so each owns one run
    // of the list.
    const std::size_t per_bar = vertices.size() / 4;
    const float heights[] = {6, 9, 12, 14};
    for (std::size_t bar = 0; bar < 4; ++bar) {
      float top = 1e9;
      for (std::size_t i = bar * per_bar; i < (bar + 1) * per_bar; ++i) {
        top = std::min(top, vertices[i].pos.y);
        EXPECT_EQ(vertices[i].col, to_imgui(static_cast<int>(bar) < lit ? p.success : p.border));
        // A bar is 3 wide and starts 5 after the one before: bar 2 covers 110 to 113. Its foot is
        // at 200, so with height 12 its top is at 188.
        EXPECT_GE(vertices[i].pos.x, 100 + 5.0F * bar);
        EXPECT_LE(vertices[i].pos.x, 103 + 5.0F * bar);
      }
      EXPECT_NEAR(top, 200 - heights[bar], 1e-3) << "lit " << lit << " bar " << bar;
    }
  }
}

TEST_F(PaintersTest, SpinnerAsksForFramesEvenWhenItDrawsNothing) {
  test::CountingWindow window;
  EXPECT_TRUE(
      painted([&](ImDrawList& l) { paint_spinner(l, window, red, 50, 50, 10, 0); }).empty());
  EXPECT_EQ(window.redraws, 1);
  EXPECT_TRUE(painted([&](ImDrawList& l) {
                paint_spinner(l, window, transparent, 50, 50, 10, 2);
              }).empty());
  EXPECT_FALSE(
      painted([&](ImDrawList& l) { paint_spinner(l, window, red, 50, 50, 10, 2); }).empty());
  // One request per paint, including the two that added no vertices.
  EXPECT_EQ(window.redraws, 3);
}

TEST_F(PaintersTest, LongDrawListsSplitBetweenMeshesNeverInsideOne) {
  // Past 65,536 vertices 16-bit indices would wrap inside a mesh: every triangle
  // must stay within one card's few hundred vertices.
  gui.frame([](ImDrawList& l) {
    while (l.VtxBuffer.Size < 70000) {
      paint_brand_gradient(l, card, CornerRadii::all(35));
    }
  });
  const ImDrawList& list = *ImGui::GetDrawData()->CmdLists[0];
  EXPECT_GT(list.CmdBuffer.Size, 1);
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
      unsigned lowest = UINT32_MAX;
      unsigned highest = 0;
      for (unsigned k = 0; k < 3; ++k) {
        // Stored indices count from the command's own VtxOffset, so adding it gives the place in
        // the whole buffer. A wrapped index would be off by 65,536, far beyond the 1000 allowed
        // below.
        const unsigned at = cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)];
        lowest = std::min(lowest, at);
        highest = std::max(highest, at);
      }
      ASSERT_LT(highest, static_cast<unsigned>(list.VtxBuffer.Size));
      ASSERT_LT(highest - lowest, 1000U) << "triangle " << i / 3;
    }
  }
}

}  // namespace
}  // namespace quorvanet::gui
