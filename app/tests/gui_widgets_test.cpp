// The text, button and badge widgets in headless frames: the room they take, what
// they paint in which colours, and which clicks they report.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "gui/shell/ui_scale.hpp"
#include "gui/text/paint_text.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/badges.hpp"
#include "gui/widgets/buttons.hpp"
#include "gui/widgets/text_widgets.hpp"
#include "tests/widget_rig.hpp"

namespace quorvanet::gui {
namespace {

using test::CountingWindow;
using test::DrawnVertex;
using test::WidgetRig;

// As a tint this leaves an image's own colours unchanged, so icons that carry their own colours
// are expected in it; it is also the colour of labels on Primary buttons and of the busy spinner.
constexpr Color white = Color::opaque(0xFFFFFF);

// Leaves just text, wrap and alignment to vary, so a difference between two of these specs comes
// from those three. The text colour is read from the palette current at the call.
TextSpec body_text(std::string text, std::optional<float> wrap, TextAlign align) {
  return {std::move(text), Family::Jk600, 14, current_palette().text, wrap, std::nullopt, 0,
          false,           align};
}

bool is_glyph(const DrawnVertex& v) { return v.glyph; }

// Half strength in all four channels, alpha included, rounded up: 255 gives 128, 1 stays 1 and 0
// stays 0. The addition is done in int, so 255 + 1 does not wrap to 0 before the division.
Color halved(Color c) {
  auto h = [](std::uint8_t x) { return static_cast<std::uint8_t>((x + 1) / 2); };
  return {h(c.r), h(c.g), h(c.b), h(c.a)};
}

class WidgetsTest : public ::testing::Test {
 protected:
  // To be called inside a frame, ahead of the widget: the cursor it moves belongs to the current
  // ImGui window.
  void place_at(ImVec2 at) { ImGui::SetCursorScreenPos(at); }
  WidgetRig rig;
  // googletest builds a new fixture for each test, so the redraw count starts at zero in each of
  // them.
  CountingWindow window;
};

// A wrap width is a limit for left-aligned text but the full width of the box for centred and
// right-aligned text, which need the room to align in. With a natural width of 80 and a wrap of
// 200, a centred row would start 60 in and a right-aligned one 120 in.
TEST_F(WidgetsTest, TextLabelTakesTheWrapWidthOnlyWhenNotLeftAndAlignsItsRowsInIt) {
  const float natural = body_text("Hello world", std::nullopt, TextAlign::Left).layout_job().size.x;
  struct Case {
    std::optional<float> wrap;
    TextAlign align;
    float width;
    float glyph_shift;  // from where a left-aligned label's glyphs start
  };
  // The first three rows show that alignment has nothing to act on without a wrap width; the
  // fourth, that a left-aligned label gives the unused width back.
  const Case cases[] = {
      {std::nullopt, TextAlign::Left, natural, 0},
      {std::nullopt, TextAlign::Center, natural, 0},
      {std::nullopt, TextAlign::Right, natural, 0},
      {200, TextAlign::Left, natural, 0},
      {200, TextAlign::Center, 200, (200 - natural) / 2},
      {200, TextAlign::Right, 200, 200 - natural},
  };
  // A reference frame: a glyph's ink need not start exactly at the edge of its box, so the shifts
  // below are taken from where this label's ink starts and not from x = 100.
  rig.frame([&] {
    place_at({100, 50});
    text_label(body_text("Hello world", std::nullopt, TextAlign::Left));
  });
  const float left_glyphs = WidgetRig::bounds(WidgetRig::drawn(), is_glyph).min.x;
  for (const Case& c : cases) {
    Response label;
    rig.frame([&] {
      place_at({100, 50});
      label = text_label(body_text("Hello world", c.wrap, c.align));
    });
    EXPECT_FLOAT_EQ(label.rect.min.x, 100);
    EXPECT_FLOAT_EQ(label.rect.min.y, 50);
    EXPECT_FLOAT_EQ(label.rect.width(), c.width) << static_cast<int>(c.align);
    const Rect glyphs = WidgetRig::bounds(WidgetRig::drawn(), is_glyph);
    // The alignment goes into the message because the rows of the table run through one loop; the
    // pixel of slack is for ink that does not move by exactly the computed shift.
    EXPECT_NEAR(glyphs.min.x - left_glyphs, c.glyph_shift, 1) << static_cast<int>(c.align);
    EXPECT_FALSE(label.clicked);
  }
}

// The anchor names the point of the text box that lands on the given position, separately for x
// and y. The returned box is compared exactly, the painted glyphs just by their centre.
TEST_F(WidgetsTest, PaintTextPutsTheAnchoredPointOfItsBoxAtThePosition) {
  const TextSpec centred = body_text("Two words", 180, TextAlign::Center);
  // Centred but without a wrap width, so its box is as wide as the text and the glyph-centre check
  // below holds for it as for the wrapped spec.
  const TextSpec plain = body_text("Two words", std::nullopt, TextAlign::Center);
  const ImVec2 size_plain = plain.layout_job().size;
  // One height serves both specs, as the text fits in 180 and stays on one row there too.
  const float h = size_plain.y;
  struct Case {
    const TextSpec* spec;
    Anchor anchor;
    ImVec2 min;
    float width;
  };
  // Start leaves the coordinate as it is, Center takes off half the box and End all of it. For the
  // spec 180 wide at x = 300 that gives 300 - 180 = 120 for End and 300 - 90 = 210 for Center,
  // whatever the text itself measures.
  const Case cases[] = {
      {&plain, {AnchorAlign::Start, AnchorAlign::Start}, {300, 200}, size_plain.x},
      {&plain,
       {AnchorAlign::Center, AnchorAlign::Center},
       {300 - size_plain.x / 2, 200 - h / 2},
       size_plain.x},
      {&plain, {AnchorAlign::End, AnchorAlign::End}, {300 - size_plain.x, 200 - h}, size_plain.x},
      {&centred, {AnchorAlign::End, AnchorAlign::Start}, {120, 200}, 180},
      {&centred, {AnchorAlign::Center, AnchorAlign::End}, {210, 200 - h}, 180},
  };
  for (const Case& c : cases) {
    Rect box;
    rig.frame([&] {
      box = paint_text(*ImGui::GetWindowDrawList(), *c.spec, c.anchor, {300, 200});
    });
    EXPECT_FLOAT_EQ(box.min.x, c.min.x);
    EXPECT_FLOAT_EQ(box.min.y, c.min.y);
    EXPECT_FLOAT_EQ(box.width(), c.width);
    EXPECT_FLOAT_EQ(box.height(), h);
    const Rect glyphs = WidgetRig::bounds(WidgetRig::drawn(), is_glyph);
    // Both specs are centred, so the ink sits in the middle of the box; the slack covers first and
    // last letters with unequal side gaps.
    EXPECT_NEAR(glyphs.center().x, box.center().x, 1.5);
  }

  // A single-line label keeps to its wrap width and ends in the ellipsis.
  TextSpec cut = body_text("A sentence far too long for its room", 90, TextAlign::Left);
  cut.single_line = true;
  const TextLayout layout = cut.layout_job();
  // Stops the test here on failure, since the last glyph is read below and a layout without rows
  // may have none.
  ASSERT_EQ(layout.rows.size(), 1U);
  EXPECT_LE(layout.size.x, 90);
  // The ellipsis is the single code point U+2026, not three full stops, and it counts towards the
  // 90 checked above.
  EXPECT_EQ(layout.glyphs.back().c, 0x2026);

  // An empty text has a box and no glyphs, placed or painted.
  Rect box;
  Response label;
  rig.frame([&] {
    box = paint_text(*ImGui::GetWindowDrawList(), body_text("", std::nullopt, TextAlign::Left),
                     {AnchorAlign::Start, AnchorAlign::Start}, {40, 40});
    place_at({40, 80});
    label = text_label(body_text("", std::nullopt, TextAlign::Left));
  });
  EXPECT_EQ(box.min.x, 40);
  EXPECT_GT(box.height(), 0);
  EXPECT_EQ(label.rect.min.y, 80);
  EXPECT_GT(label.rect.height(), 0);
  EXPECT_EQ(WidgetRig::count(WidgetRig::drawn(), is_glyph), 0);
}

// Each size is drawn at two UI scales, with and without an icon, and compared with the room worked
// out from inset, label and icon. The outline does not follow the scale: its inner edge is
// expected 1.5 below the top, where a scaled one would be 1.3125 below at 0.875.
TEST_F(WidgetsTest, ButtonSizesScaleWhileItsOutlineStaysOneAndAHalf) {
  struct Case {
    ButtonSize size;
    float scale;
    float height;
    float inset;
    float label;
  };
  // Insets and label sizes scale exactly: 22 × 0.875 = 19.25 and 15 × 0.875 = 13.125. Heights need
  // not: 44 × 0.875 would be 38.5 where 38.75 is expected, and 51 × 0.875 would be 44.625 where 45
  // is. A height for another scale can't be had by multiplying a row of this table.
  const Case cases[] = {
      {ButtonSize::Small, 1, 32, 16, 13},
      {ButtonSize::Medium, 1, 44, 22, 15},
      {ButtonSize::Large, 1, 51, 28, 16},
      {ButtonSize::Small, 0.875F, 28, 14, 11.375F},
      {ButtonSize::Medium, 0.875F, 38.75F, 19.25F, 13.125F},
      {ButtonSize::Large, 0.875F, 45, 24.5F, 14},
  };
  const Palette& p = current_palette();
  for (const Case& c : cases) {
    for (const bool with_icon : {false, true}) {
      // Set ahead of the measuring and the drawing in this pass, so that both happen at the same
      // scale.
      const ScopedUiScale scale(c.scale);
      const TextSpec label{"Continue", Family::Jk600, c.label,
                           p.text,     std::nullopt,  std::nullopt,
                           0,          false,         TextAlign::Left};
      // The icon is a little larger than the label, and a gap follows it. Medium at scale 1: 15 +
      // 3 = 18, and 8 more make 26 of extra width; at 0.875: 13.125 + 2.625 = 15.75, and 7 more
      // make 22.75.
      const float icon_side = c.label + 3 * c.scale;
      const float icon_room = with_icon ? icon_side + 8 * c.scale : 0;
      Response b;
      rig.frame([&] {
        // Anti-aliasing adds fringe vertices beside the true edges, which would blur the positions
        // compared below. ImGui resets these flags for a new frame, so they are cleared inside it,
        // before the button is drawn.
        ImGui::GetWindowDrawList()->Flags &= ~ImDrawListFlags_AntiAliasedFill;
        ImGui::GetWindowDrawList()->Flags &= ~ImDrawListFlags_AntiAliasedLines;
        place_at({100, 100});
        b = button("Continue", ButtonStyle::Secondary, c.size,
                   with_icon ? std::optional<std::string_view>("globe") : std::nullopt, false,
                   true);
      });
      SCOPED_TRACE(testing::Message()
                   << static_cast<int>(c.size) << " × " << c.scale << (with_icon ? " icon" : ""));
      EXPECT_FLOAT_EQ(b.rect.height(), c.height);
      // Medium at scale 1 with an icon: 2 × 22 + 26 = 70 plus the width of the label.
      EXPECT_NEAR(b.rect.width(), 2 * c.inset + label.layout_job().size.x + icon_room, 1e-3);

      const auto vertices = WidgetRig::drawn();
      const Rect outline = WidgetRig::bounds(vertices, test::coloured(p.border));
      // The outline lies wholly inside the button: a stroke centred on the edge would begin at
      // 99.25 and reach past the right side as well.
      EXPECT_NEAR(outline.min.y, 100, 1e-3);
      EXPECT_NEAR(outline.max.x, b.rect.max.x, 0.02);
      // The inner ends of the top edge lie 1.5 below the outer ones, at any scale.
      EXPECT_GE(WidgetRig::count(vertices,
                                 [&](const DrawnVertex& v) {
                                   return v.col == to_imgui(p.border) &&
                                          std::abs(v.pos.y - 101.5F) < 1e-3;
                                 }),
                2);
      if (with_icon) {
        const Rect image =
            WidgetRig::bounds(vertices, [](const DrawnVertex& v) { return v.image; });
        EXPECT_NEAR(image.height(), icon_side, 1e-3);
        EXPECT_NEAR(image.center().y, b.rect.center().y, 1e-3);
      }
    }
  }
}

// Each case is clicked and then checked for the click, the hand cursor and the glow. Being
// disabled takes away all three; being busy takes the click and the hand but leaves the glow, as
// the last row shows. The pointer still counts as hovering in every case.
TEST_F(WidgetsTest, DisabledAndBusyButtonsTakeNoClickNoHandAndNoGlow) {
  const Palette& p = current_palette();
  struct Case {
    const char* name;
    std::function<Response(WindowControl&)> draw;
    bool clickable;
    bool glow;
  };
  // The last argument of button is whether it is enabled; the last two of primary_button are
  // enabled, then busy.
  const Case cases[] = {
      {"primary",
       [](WindowControl&) {
         return button("Go", ButtonStyle::Primary, ButtonSize::Medium, std::nullopt, false, true);
       },
       true, true},
      {"primary disabled",
       [](WindowControl&) {
         return button("Go", ButtonStyle::Primary, ButtonSize::Medium, std::nullopt, false, false);
       },
       false, false},
      {"secondary disabled",
       [](WindowControl&) {
         return button("Go", ButtonStyle::Secondary, ButtonSize::Medium, std::nullopt, true, false);
       },
       false, false},
      {"call to action",
       [](WindowControl& w) {
         return primary_button(w, "Go", std::nullopt, "arrow-right", true, false);
       },
       true, true},
      {"call to action disabled",
       [](WindowControl& w) {
         return primary_button(w, "Go", std::nullopt, "arrow-right", false, false);
       },
       false, false},
      {"call to action busy",
       [](WindowControl& w) {
         return primary_button(w, "Go", std::nullopt, "arrow-right", true, true);
       },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response r;
    // Sets r anew each time it runs, so after a click r holds the response of the last frame
    // drawn.
    auto draw = [&] {
      place_at({100, 100});
      ImGui::PushItemWidth(300);
      r = c.draw(window);
    };
    // The point is 20 right of and 15 below the corner the button is placed at, which is inside it
    // in all the cases.
    rig.click({120, 115}, draw);
    EXPECT_EQ(r.clicked, c.clickable);
    EXPECT_TRUE(r.hovered);
    EXPECT_EQ(ImGui::GetMouseCursor(),
              c.clickable ? ImGuiMouseCursor_Hand : ImGuiMouseCursor_Arrow);
    EXPECT_EQ(WidgetRig::count(WidgetRig::drawn(), test::coloured(p.accent_glow)) > 0, c.glow);
  }
}

// Disabling halves the label's colour but not the icon's tint. Icons that take the text colour
// have the palette's text tint, while those with colours of their own are drawn in white, enabled
// or not.
TEST_F(WidgetsTest, DisabledLabelsFadeButIconsKeepTheirColourAndTheOwnColouredIconsStayWhite) {
  const Palette& p = current_palette();
  struct Case {
    ButtonStyle style;
    const char* icon;
    bool enabled;
    Color label;
    Color icon_tint;
  };
  const Case cases[] = {
      {ButtonStyle::Secondary, "globe", true, p.text, p.text},
      {ButtonStyle::Secondary, "globe", false, halved(p.text), p.text},
      {ButtonStyle::Secondary, "google", true, p.text, white},
      {ButtonStyle::Primary, "brand", true, white, white},
      {ButtonStyle::Primary, "google", false, halved(white), white},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.icon << (c.enabled ? "" : " disabled"));
    rig.frame([&] {
      place_at({100, 100});
      button("Sign in", c.style, ButtonSize::Large, c.icon, false, c.enabled);
    });
    const auto vertices = WidgetRig::drawn();
    // An image is one quad, so four vertices in the expected tint mean exactly one icon in it.
    EXPECT_EQ(WidgetRig::count(vertices, test::image_in(c.icon_tint)), 4);
    const int glyphs = WidgetRig::count(vertices, is_glyph);
    EXPECT_GT(glyphs, 0);
    // Comparing with the count of all glyphs, not with zero, catches a label painted partly in
    // another colour.
    EXPECT_EQ(WidgetRig::count(vertices, test::glyph_in(c.label)), glyphs);
    // The surface colour at half strength shows in a disabled button of either style and in no
    // enabled one, so it tells the two states apart.
    EXPECT_EQ(WidgetRig::count(vertices, test::coloured(halved(p.surface))) > 0, !c.enabled);
  }
}

// Covers the primary button's size at two scales, its disabled colours and its busy state. The
// height is again not a plain multiple: 49 × 0.875 is 42.875, and 43 is expected.
TEST_F(WidgetsTest, PrimaryButtonHeightFillsAndBusySpinner) {
  const Palette& p = current_palette();
  for (const auto& [scale, height] : {std::pair{1.0F, 49.0F}, std::pair{0.875F, 43.0F}}) {
    const ScopedUiScale scoped(scale);
    Response r;
    rig.frame([&] {
      place_at({50, 60});
      ImGui::PushItemWidth(-1);
      r = primary_button(window, "Continue", "zap", std::nullopt, true, false);
    });
    EXPECT_FLOAT_EQ(r.rect.height(), height);
    // 800 is the width of the frame and 50 where the button starts: it fills the rest of the row
    // at either scale, the width not being scaled.
    EXPECT_FLOAT_EQ(r.rect.width(), 800 - 50);
  }

  Color mid;
  // The midpoint of two channels with halves rounded up: 255 and 0 give 127.5, so 128. The sum is
  // an int and may pass 255 without wrapping.
  auto channel = [](std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(std::lround((a + b) / 2.0));
  };
  mid = {channel(p.accent.r, p.surface.r), channel(p.accent.g, p.surface.g),
         channel(p.accent.b, p.surface.b), channel(p.accent.a, p.surface.a)};
  // Disabled, this button blends its accent halfway into the surface and draws label and icons in
  // white at 230 of 255, unlike the halved label of button.
  rig.frame([&] { primary_button(window, "Continue", "zap", "arrow-right", false, false); });
  auto vertices = WidgetRig::drawn();
  EXPECT_GT(WidgetRig::count(vertices, test::coloured(mid)), 0);
  // Two icons of four vertices each, the leading and the trailing one.
  EXPECT_EQ(WidgetRig::count(vertices, test::image_in(Color::hex(0xE6E6E6E6))), 8);
  EXPECT_GT(WidgetRig::count(vertices, test::glyph_in(Color::hex(0xE6E6E6E6))), 0);

  // Busy: the same spinner whatever the label and icons, and nothing else in white.
  auto busy_white = [&](const char* label, std::optional<std::string_view> icon) {
    // Cleared first, so that a count above zero comes from this busy frame: the spinner has to ask
    // for the next frame to keep turning.
    window.redraws = 0;
    rig.frame([&] { primary_button(window, label, icon, icon, true, true); });
    const auto drawn = WidgetRig::drawn();
    EXPECT_EQ(WidgetRig::count(drawn, is_glyph), 0);
    EXPECT_EQ(WidgetRig::count(drawn, [](const DrawnVertex& v) { return v.image; }), 0);
    EXPECT_GT(window.redraws, 0);
    return WidgetRig::count(drawn, test::coloured(white));
  };
  const int spinner = busy_white("Go", std::nullopt);
  EXPECT_GT(spinner, 0);
  // Equal vertex counts with a longer label and two icons show that neither adds anything to the
  // white drawing.
  EXPECT_EQ(busy_white("A much longer label", "zap"), spinner);
}

// The header is clicked once on its button and once on its title. The second click overwrites the
// true left by the first, as the drawing lambda assigns the result in every frame.
TEST_F(WidgetsTest, BackHeaderReportsItsButtonsClickOnly) {
  const Palette& p = current_palette();
  bool clicked = false;
  auto draw = [&] {
    place_at({20, 20});
    clicked = back_header("Payment", 22);
  };
  rig.click({40, 40}, draw);
  EXPECT_TRUE(clicked);
  EXPECT_GT(WidgetRig::count(WidgetRig::drawn(), test::glyph_in(p.text)), 0);
  // One quad in the secondary text colour: the arrow is the header's one image.
  EXPECT_EQ(WidgetRig::count(WidgetRig::drawn(), test::image_in(p.text_secondary)), 4);
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);

  rig.click({300, 40}, draw);  // on the title
  EXPECT_FALSE(clicked);
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Arrow);
}

// Checks each tone as a pill at two scales and as a tile. Pill and tile share most of the table,
// but the tile has its own fill column.
TEST_F(WidgetsTest, PillAndTileColoursByTone) {
  const Palette& p = current_palette();
  struct Case {
    Tone tone;
    Color fill;
    Color foreground;
    Color tile_fill;
  };
  // AccentStrong, Outline and Warning have a fill of their own as pills but fall back to the muted
  // fill as tiles.
  const Case cases[] = {
      {Tone::Accent, p.accent_tint, p.accent, p.accent_tint},
      {Tone::AccentStrong, p.accent_tint_strong, p.accent_dark, p.fill_muted},
      {Tone::Outline, p.surface, p.text, p.fill_muted},
      {Tone::Success, p.success_tint, p.success_text, p.success_tint},
      {Tone::Warning, p.warning_tint, p.warning_text, p.fill_muted},
      {Tone::Danger, p.danger_tint, p.danger_text, p.danger_tint},
      {Tone::Neutral, p.fill_muted, p.text_tertiary, p.fill_muted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.tone));
    for (const float scale : {1.0F, 0.875F}) {
      const ScopedUiScale scoped(scale);
      // Measured under the scale just set, then used as the pill's rectangle, so this also checks
      // that measuring and painting agree.
      const ImVec2 size = measure_text("PRO", true);
      const Rect rect{{100, 100}, {100 + size.x, 100 + size.y}};
      Rect text;
      rig.frame([&] { text = pill(rect, "PRO", c.tone, "crown-fill"); });
      const auto vertices = WidgetRig::drawn();
      EXPECT_GT(WidgetRig::count(vertices, test::coloured(c.fill)), 0);
      EXPECT_GT(WidgetRig::count(vertices, test::glyph_in(c.foreground)), 0);
      EXPECT_EQ(WidgetRig::count(vertices, test::image_in(c.foreground)), 4);
      EXPECT_EQ(WidgetRig::count(vertices, test::coloured(p.border)) > 0, c.tone == Tone::Outline);
      // The text starts 29 in and the pill is 40 wider than it, which leaves 11 on the right. At
      // 0.875 these become 25.375 and 35, and the height 22.75.
      EXPECT_FLOAT_EQ(text.min.x, 100 + 29 * scale);
      EXPECT_FLOAT_EQ(text.center().y, rect.center().y);
      EXPECT_FLOAT_EQ(size.y, 26 * scale);
      EXPECT_FLOAT_EQ(size.x, text.width() + 40 * scale);
    }
    // Drawn after the scaled passes have ended, so the icon's width is expected to be the 20
    // passed in.
    rig.frame([&] { icon_tile({{10, 10}, {50, 50}}, c.tone, "zap", 20, 12); });
    const auto tile = WidgetRig::drawn();
    EXPECT_GT(WidgetRig::count(tile, test::coloured(c.tile_fill)), 0);
    EXPECT_EQ(WidgetRig::bounds(tile, [](const DrawnVertex& v) { return v.image; }).width(), 20);
  }
  // A Warning tile is a Neutral one, vertex for vertex.
  auto tile_of = [&](Tone tone) {
    // Packs a vertex position into one number, (30, 20) becoming 20030; two positions can't be
    // confused while x stays below 1000, and the tile ends at 50. Colour and vertex order are
    // compared too.
    rig.frame([&] { icon_tile({{10, 10}, {50, 50}}, tone, "zap", 20, 12); });
    std::vector<std::pair<float, ImU32>> out;
    for (const DrawnVertex& v : WidgetRig::drawn()) {
      out.emplace_back(v.pos.x + v.pos.y * 1000, v.col);
    }
    return out;
  };
  EXPECT_EQ(tile_of(Tone::Warning), tile_of(Tone::Neutral));
  // Shows that the comparison can tell tones apart, without which the equality above would prove
  // little.
  EXPECT_NE(tile_of(Tone::Accent), tile_of(Tone::Neutral));
}

}  // namespace
}  // namespace quorvanet::gui
