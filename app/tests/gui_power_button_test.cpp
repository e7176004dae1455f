// The round connect button read back from a headless frame: its gradient mesh,
// the spinning arc, the halos and the frames it asks for.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "gui/components/connect_button.hpp"
#include "gui/components/power_button.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/theme/palette.hpp"
#include "tests/app_rig.hpp"
#include "tests/headless_frame.hpp"

namespace quorvanet::gui {
namespace {

using test::CountingWindow;
using test::HeadlessFrame;

constexpr float pi = std::numbers::pi_v<float>;
// One centre vertex and 29 circles of 120 points: 1 + 3480 = 3481. Circles 1 to 28 belong to the
// opaque disc and the 29th is the fringe.
constexpr int mesh_vertices = 1 + 29 * 120;
// A fan of 120 triangles joins the centre to the first circle, and each of the 28 bands between
// neighbouring circles takes 240, two for every one of its 120 segments. That gives 6840
// triangles, or 20520 indices.
constexpr int mesh_indices = 3 * (120 + 28 * 240);

// Stops whose colours are easy to follow by hand.
const PowerGradient test_stops = {GradientStop{0.0F, Color::opaque(0x000000)},
                                  GradientStop{0.5F, Color::opaque(0xC80000)},
                                  GradientStop{1.0F, Color::opaque(0x6400C8)}};

struct Painted {
  std::vector<ImDrawVert> vertices;
  std::vector<ImDrawIdx> indices;
  unsigned int vertex_offset = 0;  // of the draw command that holds them
};

// Runs `paint` inside one frame and copies out just the vertices and indices it appended. They are
// copied while the frame is open, because ImGui clears and refills its draw lists every frame. The
// filler goes in first, so a test can make the list nearly full before `paint` starts.
Painted painted(HeadlessFrame& gui, const std::function<void(ImDrawList&)>& paint,
                int filler_vertices = 0) {
  Painted out;
  gui.frame([&](ImDrawList& list) {
    if (filler_vertices > 0) {
      // Reserving vertices with no indices fills the buffer without adding a triangle.
      list.PrimReserve(0, filler_vertices);
      for (int i = 0; i < filler_vertices; ++i) {
        list.PrimWriteVtx({0, 0}, {0, 0}, 0);
      }
    }
    // Taken after the filler, so that the ranges copied below begin with the first vertex and
    // index of `paint`.
    const int vtx_before = list.VtxBuffer.Size;
    const int idx_before = list.IdxBuffer.Size;
    paint(list);
    out.vertices.assign(list.VtxBuffer.Data + vtx_before,
                        list.VtxBuffer.Data + list.VtxBuffer.Size);
    out.indices.assign(list.IdxBuffer.Data + idx_before, list.IdxBuffer.Data + list.IdxBuffer.Size);
    // Read after painting, since `paint` itself may have opened a new command with another offset.
    out.vertex_offset = list._CmdHeader.VtxOffset;
  });
  return out;
}

TEST(PowerRing, OneMeshOfRingsWithTheGradientAndATransparentFringe) {
  HeadlessFrame gui;
  const ImVec2 c{300, 250};
  const Painted mesh = painted(gui, [&](ImDrawList& l) { paint_power_ring(l, test_stops, c, 94); });
  ASSERT_EQ(mesh.vertices.size(), std::size_t{mesh_vertices});
  ASSERT_EQ(mesh.indices.size(), std::size_t{mesh_indices});
  for (const ImDrawIdx index : mesh.indices) {
    ASSERT_LT(index, mesh_vertices);
  }
  // Worked by hand: the focus is 37.6 above the centre, 161.72 from the far corners.
  struct Probe {
    const char* where;
    int vertex;
    ImVec2 pos;
    std::optional<ImU32> colour;
  };
  // Circle k starts at vertex 1 + (k − 1) · 120 and runs in steps of 3 degrees from the right.
  // With y pointing down, point 30 is the bottom, 60 the left and 90 the top. The colour follows
  // the distance from the focus divided by 161.72. At the centre that is 37.6 / 161.72 = 0.2325,
  // which is 0.465 of the way to the middle stop's red of 200, so 93. At the bottom of circle 28
  // it is 131.1 / 161.72 = 0.811, which is 0.621 of the way from the middle stop to the last: red
  // 138, blue 124.
  const Probe probes[] = {
      {"centre", 0, c, IM_COL32(93, 0, 0, 255)},
      {"ring 28 top", 1 + 27 * 120 + 90, {c.x, c.y - 93.5F}, IM_COL32(138, 0, 0, 255)},
      {"ring 28 bottom", 1 + 27 * 120 + 30, {c.x, c.y + 93.5F}, IM_COL32(138, 0, 124, 255)},
      {"ring 1 right", 1, {c.x + 94.0F / 28, c.y}, std::nullopt},
      // 101.7 from the focus, 0.629 of the reach: the gradient's colour there, at
      // alpha 0, so that the edge fades in the disc's colour and not towards black.
      {"fringe left", 1 + 28 * 120 + 60, {c.x - 94.5F, c.y}, IM_COL32(174, 0, 52, 0)},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.where);
    const ImDrawVert& v = mesh.vertices[static_cast<std::size_t>(p.vertex)];
    EXPECT_NEAR(v.pos.x, p.pos.x, 1e-3);
    EXPECT_NEAR(v.pos.y, p.pos.y, 1e-3);
    // Ring 1 right has no colour set, so that row checks the position alone.
    if (p.colour) {
      EXPECT_EQ(v.col, *p.colour);
    }
  }
  // The last 120 vertices are the fringe, and every one of them has to be fully transparent, not
  // just the probed one.
  for (int i = mesh_vertices - 120; i < mesh_vertices; ++i) {
    EXPECT_EQ(mesh.vertices[static_cast<std::size_t>(i)].col >> IM_COL32_A_SHIFT, 0U) << i;
  }
}

TEST(PowerRing, AFullDrawListStartsTheMeshAtANewVertexOffsetNeverInsideIt) {
  HeadlessFrame gui;
  // 63000 + 3481 = 66481 is more than a 16-bit index can address, so ImGui has to move the vertex
  // offset when the mesh reserves its space.
  const int filler = 63000;  // 16-bit indices: the mesh does not fit behind these
  const Painted mesh = painted(
      gui,
      [](ImDrawList& l) {
        paint_power_ring(l, test_stops, {300, 250}, 94);
      },
      filler);
  EXPECT_EQ(mesh.vertex_offset, static_cast<unsigned>(filler));
  ASSERT_EQ(mesh.indices.size(), std::size_t{mesh_indices});
  // Indices count from the new offset, so the mesh's centre vertex is 0 again and not 63000.
  EXPECT_EQ(mesh.indices.front(), 0);
  for (const ImDrawIdx index : mesh.indices) {
    ASSERT_LT(index, mesh_vertices);
  }
}

TEST(PowerRing, ArcIsAQuarterCircleOf21Points) {
  const ImVec2 c{100, 100};
  const auto points = power_ring_points(-3 * pi / 4, c, 50);
  ASSERT_EQ(points.size(), 21U);
  for (std::size_t i = 0; i < points.size(); ++i) {
    // 20 steps of π/40 between the 21 points add up to π/2. The start angle is the argument
    // itself, not the middle of the arc.
    const float a = -3 * pi / 4 + static_cast<float>(i) * pi / 40;
    EXPECT_NEAR(points[i].x, 100 + 50 * std::cos(a), 1e-3) << i;
    EXPECT_NEAR(points[i].y, 100 + 50 * std::sin(a), 1e-3) << i;
  }
  EXPECT_NEAR(points.back().x, 100 + 50 * std::cos(-pi / 4), 1e-3);  // a quarter on
}

TEST(PowerButton, HalosGrowAndFadeHalfASecondApart) {
  HeadlessFrame gui;
  // The 18 and 36 by which the halos stand off the disc shrink with the scale, 18 to 15.75 for
  // instance, while the disc radius passed in and the stroke of 2 do not.
  ScopedUiScale scale(0.875F);
  const float r = 94;
  const Palette& p = current_palette();
  // Scales all four channels, alpha included, and rounds halves up. The colours are compared
  // exactly below, so another rounding here would fail by one step.
  auto times = [](Color c, float f) {
    auto ch = [f](std::uint8_t v) { return static_cast<std::uint8_t>(std::floor(v * f + 0.5F)); };
    return Color{ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
  };
  struct Case {
    int ring;
    float t;
    float radius;
    float width;
    Color color;
  };
  // Ring 2 at t = 0 is 1.7 s into its period.
  const float e2 = 1 - (0.5F / 2.2F) * (0.5F / 2.2F);
  // The growth eases out: with x the share of the 2.2 s period gone, e = 1 − (1 − x)², the size
  // factor is 0.95 + 0.2e and the colour factor 0.8(1 − e). Halfway, at 1.1 s, e is 0.75, which
  // gives the 1.1 and 0.2 of the last row.
  const float k2 = 0.95F + 0.2F * e2;
  const Case cases[] = {
      {1, 0, (r + 18 * 0.875F - 1) * 0.95F, 1.9F, times(p.accent_muted, 0.8F)},
      {1, 2.2F, (r + 18 * 0.875F - 1) * 0.95F, 1.9F, times(p.accent_muted, 0.8F)},
      {2, 0, (r + 36 * 0.875F - 1) * k2, 2 * k2, times(p.accent_tint_strong, 0.8F * (1 - e2))},
      {2, 0.5F, (r + 36 * 0.875F - 1) * 0.95F, 1.9F, times(p.accent_tint_strong, 0.8F)},
      {1, 1.1F, (r + 18 * 0.875F - 1) * 1.1F, 2.2F, times(p.accent_muted, 0.2F)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ring " << c.ring << " t " << c.t);
    const PowerHalo halo = power_halo(c.ring, c.t, r);
    EXPECT_NEAR(halo.radius, c.radius, 1e-3);
    EXPECT_NEAR(halo.width, c.width, 1e-4);
    EXPECT_EQ(halo.color, c.color);
  }
}

TEST(PowerButton, EachPhaseDrawsItsDiscAndAnimatesOnlyWhileBusyOrConnected) {
  struct Case {
    ConnectionState state;
    bool hovered;
    int gradient_meshes;
    int redraws;
    std::optional<Color> disc;  // the plain disc's fill, phase 0
  };
  const Palette& p = current_palette();
  const Case cases[] = {
      {connection::Disconnected{}, false, 0, 0, p.surface},
      {connection::Disconnected{}, true, 0, 0, p.fill_subtle},
      {connection::Connecting{}, false, 1, 1, std::nullopt},
      {connection::Connected{"DE", "192.0.2.1", {}}, true, 1, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(power_phase(c.state));
    // A new frame and window for each row, so the redraw count starts at zero.
    HeadlessFrame gui;
    CountingWindow window;
    const Rect rect{{206, 106}, {394, 294}};  // 188 square, centre (300, 200)
    const Painted all = painted(gui, [&](ImDrawList& l) {
      power_button(l, window, rect, power_phase(c.state), c.hovered);
    });
    EXPECT_EQ(window.redraws, c.redraws);
    // The gradient's centre vertex: the mesh's first, at C, opaque.
    int centres = 0;
    for (const ImDrawVert& v : all.vertices) {
      // A plain disc puts no opaque vertex at the exact centre, so the sum is 0 for it and 1 for a
      // gradient mesh.
      centres += v.pos.x == 300 && v.pos.y == 200 && (v.col >> IM_COL32_A_SHIFT) == 255;
    }
    EXPECT_EQ(centres, c.gradient_meshes);
    if (c.disc) {
      const ImU32 fill = to_imgui(*c.disc);
      int filled = 0;
      for (const ImDrawVert& v : all.vertices) {
        const float d = std::hypot(v.pos.x - 300, v.pos.y - 200);
        // The plain disc's edge lies at 93, one inside the half-width of 94. Its fill has to show
        // up there in a whole ring of vertices, hence more than ten.
        filled += v.col == fill && std::abs(d - 93) < 1.0F;
      }
      EXPECT_GT(filled, 10);
    }
  }
}

TEST(ConnectButton, TheFrameOfTheClickPaintsTheNewPhase) {
  test::StartRig rig;
  App app = rig.start();
  app.config.selected_country = "DE";
  // Empties the channel of the start-up commands, which would otherwise be counted in the first
  // step.
  rig.sent();
  HeadlessFrame gui;
  const Rect rect{{206, 106}, {394, 294}};
  struct Step {
    const char* what;
    ImVec2 pointer;
    bool down;
    int redraws;  // asked for in this frame
    std::size_t sent;
  };
  // Away from the icon, on the disc; outside, nothing happens.
  const Step steps[] = {
      {"press outside", {100, 100}, true, 0, 0},
      {"release outside", {100, 100}, false, 0, 0},
      {"press on the disc", {230, 200}, true, 0, 0},
      {"release: connecting", {230, 200}, false, 1, 1},
      {"press again", {230, 200}, true, 1, 0},
      {"release: disconnected", {230, 200}, false, 0, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    CountingWindow window;
    HeadlessFrame::pointer(step.pointer, step.down);
    gui.frame([&](ImDrawList&) { connect_button(app, window, rect); });
    EXPECT_EQ(window.redraws, step.redraws);
    // sent() hands over what has come since its last call, so each step sees only its own
    // commands.
    EXPECT_EQ(rig.sent().size(), step.sent);
  }
  EXPECT_TRUE(std::holds_alternative<connection::Disconnected>(app.connection));
}

}  // namespace
}  // namespace quorvanet::gui
