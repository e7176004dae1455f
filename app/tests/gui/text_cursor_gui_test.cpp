// The text cursor in the real window: a column 1.5 points wide in `accent` where the
// typed text ends, and none of the toolkit's own 1-pixel cursor in the text colour.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gui/theme/palette.hpp"
#include "tests/gui/client_window.hpp"

namespace quorvanet::gui {
namespace {

constexpr const char* cursor_window_config = "token = \"tok\"\nwindow = [960.0, 600.0]\n";

bool near_colour(Color a, Color b) {
  return std::abs(a.r - b.r) <= 12 && std::abs(a.g - b.g) <= 12 && std::abs(a.b - b.b) <= 12;
}

// The first column of the field, past its icon, that is `colour` from 5 above its
// centre to 5 below; -1 when none is.
int column_of(const Image& shot, const Rect& field, Color colour) {
  const int cy = static_cast<int>(field.center().y);
  const int from = static_cast<int>(field.min.x + field.width() / 20);
  for (int x = from; x < static_cast<int>(field.max.x); ++x) {
    bool all = true;
    for (int y = cy - 5; y <= cy + 5 && all; ++y) {
      all = near_colour(shot.at(x, y), colour);
    }
    if (all) {
      return x;
    }
  }
  return -1;
}

TEST_F(ClientWindowTest, TheTextCursorIsAnAccentColumnAfterTheTypedText) {
  if (display_->run_client({"xdotool", "version"}).status != 0) {
    GTEST_SKIP() << "xdotool is not installed";
  }
  auto window = open(cursor_window_config);
  for (const char* id : {"nav/nav_settings", "Custom bypass rules", "bypass-in-domains"}) {
    for (int tries = 0; tries < 100 && !window->item(id); ++tries) {
      std::this_thread::sleep_for(50ms);
    }
    click(*window, id);
  }
  type("ab");
  const Rect field = *window->item("bypass-in-domains");
  const Palette& p = light_palette();
  // It blinks: 0.8 s on in every 1.2, and on for a while after each key.
  int cursor = -1;
  Image shot;
  for (int tries = 0; tries < 6 && cursor < 0; ++tries) {
    shot = window->capture();
    cursor = column_of(shot, field, opaque(p.accent));
  }
  ASSERT_GE(cursor, 0) << "no accent cursor in the field";
  // The half point beside the full one, on either side, is a quarter accent over the
  // field: not the toolkit's cursor in the text colour, nor a second full column.
  for (const int x : {cursor - 1, cursor + 1}) {
    const Color beside = shot.at(x, static_cast<int>(field.center().y));
    EXPECT_FALSE(near_colour(beside, opaque(p.accent))) << x;
    EXPECT_FALSE(near_colour(beside, opaque(p.text))) << x;
    EXPECT_GT(beside.r, p.accent.r) << x;
  }
  EXPECT_EQ(window->close(), 0);
}

}  // namespace
}  // namespace quorvanet::gui
