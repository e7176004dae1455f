// The stacked screens' frame and the scroll area in headless frames: where card,
// body and footer land, what is painted on which layer, the heights remembered per
// layout, and scrolling by wheel and bar.

#include <gtest/gtest.h>

#include <optional>

#include "gui/shell/content.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/scroll_area.hpp"
#include "tests/app_rig.hpp"
#include "tests/widget_rig.hpp"

namespace quorvanet::gui {
namespace {

using test::CountingWindow;
using test::DrawnVertex;
using test::HeadlessFrame;
using test::WidgetRig;

// The tests find the body's and the footer's vertices again by these two colours.
constexpr Color body_paint = Color::opaque(0x2040A0);
constexpr Color footer_paint = Color::opaque(0xA04020);

// What the body and footer callbacks saw of the layout while they ran. footer_origin stays empty
// when the footer was not called.
struct Seen {
  Rect body_clip;
  ImVec2 body_origin;
  float body_width = 0;
  std::optional<ImVec2> footer_origin;
};

class ScaffoldTest : public ::testing::Test {
 protected:
  // One frame of a screen whose body is `body_height` and footer (if any) 60 high.
  Seen draw(const Rect& area, bool compact, float body_height, bool footer,
            std::string_view id = "payment") {
    Seen seen;
    auto body = [&] {
      ImDrawList& list = *ImGui::GetWindowDrawList();
      // The clip rectangle is the visible part of the body, which for a tall body is less than its
      // content.
      seen.body_clip = {list.GetClipRectMin(), list.GetClipRectMax()};
      seen.body_origin = ImGui::GetCursorScreenPos();
      seen.body_width = ImGui::GetContentRegionAvail().x;
      const ImVec2 at = seen.body_origin;
      fill_rect(list, {at, {at.x + seen.body_width, at.y + body_height}}, body_paint);
      // Drawing into the list takes no room in ImGui's layout. The Dummy is what gives the body
      // its height, and without it the scaffold would measure nothing.
      ImGui::Dummy({seen.body_width, body_height});
    };
    auto bar = [&] {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      seen.footer_origin = at;
      fill_rect(*ImGui::GetWindowDrawList(), {at, {at.x + 100, at.y + 60}}, footer_paint);
      ImGui::Dummy({100, 60});
    };
    // An empty function, not one that draws nothing, is what tells the scaffold there is no
    // footer.
    const ScreenContent content{body, footer ? std::function<void()>(bar) : nullptr};
    rig.frame([&] { screen_scaffold(app, window, area, id, compact, 560, content); });
    return seen;
  }
  // Frames until no redraw is asked for; the last frame's view.
  Seen settle(const Rect& area, bool compact, float body_height, bool footer) {
    // Heights are learned from the frame before, so a first frame is laid out by a guess and asks
    // for another. The counter is cleared before each frame so that only the newest one decides.
    // Four frames without rest are a failure. WidgetRig::drawn() afterwards describes the settled
    // frame.
    Seen seen;
    for (int i = 0; i < 4; ++i) {
      window.redraws = 0;
      seen = draw(area, compact, body_height, footer);
      if (window.redraws == 0) {
        return seen;
      }
    }
    ADD_FAILURE() << "still measuring";
    return seen;
  }

  WidgetRig rig;
  // Has to stand before `app`, which is built from it: members are initialised in the order of
  // declaration.
  test::StartRig start;
  App app = start.start();
  CountingWindow window;
};

void expect_rect(const Rect& got, const Rect& want, float tolerance = 0.01F) {
  EXPECT_NEAR(got.min.x, want.min.x, tolerance);
  EXPECT_NEAR(got.min.y, want.min.y, tolerance);
  EXPECT_NEAR(got.max.x, want.max.x, tolerance);
  EXPECT_NEAR(got.max.y, want.max.y, tolerance);
}

TEST_F(ScaffoldTest, CardBodyAndFooterByLayoutAndContent) {
  const Palette& p = current_palette();
  const Rect pane{{20, 20}, {780, 580}};  // 760 × 560
  const Rect narrow{{20, 20}, {420, 580}};
  struct Case {
    const char* name;
    Rect area;
    bool compact;
    float body;
    bool footer;
    Rect card;  // compact: the whole frame
    float body_height;
  };
  // The wide card is 560 across and centred in the pane: (800 − 560) / 2 = 120 to 680. Its height
  // is body plus footer, 200 + 60, so it ends at 280. It is capped at the pane's 560, which leaves
  // a tall body 500, and a body of 10 is raised to 40. The narrow pane offers only 400, so the
  // card takes all of it. Compact fills the pane whatever the content, and the body gets what the
  // footer leaves.
  const Case cases[] = {
      {"wide short", pane, false, 200, true, {{120, 20}, {680, 280}}, 200},
      {"wide tall", pane, false, 2000, true, {{120, 20}, {680, 580}}, 500},
      {"wide tiny", pane, false, 10, false, {{120, 20}, {680, 60}}, 40},
      {"narrow", narrow, false, 200, false, {{20, 20}, {420, 220}}, 200},
      {"compact", pane, true, 200, true, pane, 500},
      {"compact without footer", pane, true, 2000, false, pane, 560},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows use the same screen id, so without this a row would start from the heights of the
    // one before.
    app.remembered_heights.clear();
    const Seen seen = settle(c.area, c.compact, c.body, c.footer);
    const Rect body{c.card.min, {c.card.max.x, c.card.min.y + c.body_height}};
    expect_rect(seen.body_clip, body);
    EXPECT_FLOAT_EQ(seen.body_origin.x, c.card.min.x);
    EXPECT_FLOAT_EQ(seen.body_width, c.card.width());
    ASSERT_EQ(seen.footer_origin.has_value(), c.footer);
    if (c.footer) {
      EXPECT_FLOAT_EQ(seen.footer_origin->y, body.max.y);
      EXPECT_FLOAT_EQ(c.card.max.y - body.max.y, 60);
    }

    const auto drawn = WidgetRig::drawn();
    const int shadows = WidgetRig::count(drawn, test::coloured(p.shadow));
    // Counts the divider's vertices within the one pixel directly below the body, where the footer
    // begins.
    const int hairline = WidgetRig::count(drawn, [&](const DrawnVertex& v) {
      return v.col == to_imgui(p.divider) && std::abs(v.pos.y - (body.max.y + 0.5F)) <= 0.5F;
    });
    EXPECT_EQ(hairline > 0, c.footer);
    const Rect outline = WidgetRig::bounds(drawn, test::coloured(p.border));
    // Compact has no card, so neither shadow nor outline may appear.
    if (c.compact) {
      EXPECT_EQ(shadows, 0);
      EXPECT_EQ(WidgetRig::count(drawn, test::coloured(p.border)), 0);
      // The footer band is surface in the footer's own layer.
      EXPECT_EQ(c.footer, WidgetRig::count(drawn, test::coloured(p.surface)) > 0);
      continue;
    }
    EXPECT_GT(shadows, 0);
    // The tolerance leaves room for edges drawn half a pixel off the card's own.
    expect_rect(WidgetRig::bounds(drawn, test::coloured(p.surface)), c.card, 0.51F);
    expect_rect(outline, c.card, 0.51F);
    // The outline is the last thing drawn: the last layer, after its content.
    int last_list = 0;
    for (const DrawnVertex& v : drawn) {
      last_list = std::max(last_list, v.list);
    }
    // Compares positions in drawing order: the first outline vertex must come after the last one
    // of the lowest content, which is the footer, or the body when there is none.
    std::size_t last_content = 0;
    std::size_t first_outline = drawn.size();
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      const ImU32 col = drawn[i].col;
      if (col == to_imgui(c.footer ? footer_paint : body_paint)) {
        last_content = i;
      }
      if (col == to_imgui(p.border)) {
        first_outline = std::min(first_outline, i);
        EXPECT_EQ(drawn[i].list, last_list);
      }
    }
    EXPECT_GT(first_outline, last_content);
  }
}

TEST_F(ScaffoldTest, ScaledCardRadiusAndFirstFooterHeight) {
  const ScopedUiScale scale(0.875F);
  const Rect pane{{20, 20}, {780, 580}};
  const Seen first = draw(pane, false, 2000, true);
  // A single frame, so the footer has not been measured yet and its assumed height of 80 applies,
  // scaled: 80 × 0.875 = 70. The real 60 would only show in the next frame.
  EXPECT_FLOAT_EQ(first.footer_origin->y, 580 - 70);
  EXPECT_FLOAT_EQ(first.body_width, 490);  // 560 × 0.875
  // The outline's left edge starts straight 16 below the card's top.
  const auto drawn = WidgetRig::drawn();
  // The card is 490 wide, so its left edge is at (800 − 490) / 2 = 155, and x < 160 picks that
  // side. 20 + 16 = 36 is where the corner ends.
  EXPECT_GT(WidgetRig::count(drawn,
                             [&](const DrawnVertex& v) {
                               return v.col == to_imgui(current_palette().border) &&
                                      std::abs(v.pos.y - 36) < 0.01F && v.pos.x < 160;
                             }),
            0);
}

TEST_F(ScaffoldTest, EachLayoutRemembersItsOwnHeightsAndASettledScreenAsksNothing) {
  const Rect pane{{20, 20}, {780, 580}};
  settle(pane, false, 200, true);
  window.redraws = 0;
  draw(pane, false, 200, true);
  EXPECT_EQ(window.redraws, 0);

  // The same id as before, so a redraw here shows that the layout is part of the key.
  draw(pane, true, 300, true);
  EXPECT_GT(window.redraws, 0);  // compact measures for itself
  settle(pane, true, 300, true);

  window.redraws = 0;
  const Seen wide = draw(pane, false, 200, true);
  EXPECT_EQ(window.redraws, 0);
  // 20 + 200: the wide heights came through the compact frames unchanged, and no new measuring was
  // needed.
  EXPECT_FLOAT_EQ(wide.footer_origin->y, 220);
  window.redraws = 0;
  const Seen other = draw(pane, false, 200, true, "redeem");
  EXPECT_GT(window.redraws, 0);  // another screen, another memory
  // An unknown id falls back to the assumed footer of 80, here at scale 1.
  EXPECT_FLOAT_EQ(other.footer_origin->y, 580 - 80);
}

TEST_F(ScaffoldTest, ScrollAreaKeepsTheFullWidthAndScrollsByWheelAndBar) {
  const Rect area{{100, 100}, {400, 400}};
  float width = 0;
  float top = 0;
  auto draw = [&] {
    const ScrollArea scroll("list", area);
    top = ImGui::GetCursorScreenPos().y;
    width = ImGui::GetContentRegionAvail().x;
    ImGui::Dummy({width, 1200});
  };
  HeadlessFrame::pointer({200, 200}, false);
  // ImGui knows the height of a window's content only from the frame before, so the area can
  // scroll from the second frame on.
  for (int i = 0; i < 2; ++i) {
    rig.frame(draw);
  }
  // The full 300: the bar lies over the content and takes no width from it.
  EXPECT_FLOAT_EQ(width, 300);
  EXPECT_FLOAT_EQ(top, 100);

  ImGui::GetIO().MouseWheel = -1;
  rig.frame(draw);
  // The wheel is set back so that it counts once, and the extra frame lets `top` show the new
  // offset.
  ImGui::GetIO().MouseWheel = 0;
  rig.frame(draw);
  // Content scrolled by n starts n above the area's top of 100.
  const float wheeled = 100 - top;
  EXPECT_GT(wheeled, 0);

  // Dragging the handle down by 45 moves it 45 along its travel of 300 − 75.
  HeadlessFrame::pointer({398, 110}, false);
  // The bar needs to see the pointer before the press, so hovering, pressing, moving and releasing
  // each get a frame. The handle is 300 · 300 / 1200 = 75 high and starts at 100 + wheeled / 4, so
  // y = 110 hits it only while the wheel step is at most 40.
  rig.frame(draw);
  HeadlessFrame::pointer({398, 110}, true);
  rig.frame(draw);
  HeadlessFrame::pointer({398, 155}, true);
  rig.frame(draw);
  HeadlessFrame::pointer({398, 155}, false);
  rig.frame(draw);
  rig.frame(draw);
  // The content can scroll by 1200 − 300 = 900 over a travel of 225, four for each pixel of the
  // handle: 45 pixels add 180.
  EXPECT_NEAR(100 - top, wheeled + 45 * 900.0F / 225, 0.5);
  EXPECT_FLOAT_EQ(width, 300);
}

TEST_F(ScaffoldTest, ScrollBarShowsOnlyWhileThePointerIsOverTheArea) {
  const Rect area{{100, 100}, {400, 400}};
  // Nothing else is drawn at the right edge.
  auto bar_vertices = [&](ImVec2 pointer) {
    HeadlessFrame::pointer(pointer, false);
    // The second frame is needed because the first does not know the content's height yet and so
    // has nothing to show a bar for.
    for (int i = 0; i < 2; ++i) {
      rig.frame([&] {
        const ScrollArea scroll("list", area);
        ImGui::Dummy({300, 1200});
      });
    }
    return WidgetRig::count(WidgetRig::drawn(), [&](const DrawnVertex& v) {
      // Invisible vertices are left out, since a bar drawn with alpha 0 counts as hidden.
      return v.pos.x >= 397 && (v.col >> IM_COL32_A_SHIFT) > 0;
    });
  };
  EXPECT_EQ(bar_vertices({600, 200}), 0);
  EXPECT_GT(bar_vertices({200, 200}), 0);
}

}  // namespace
}  // namespace quorvanet::gui
