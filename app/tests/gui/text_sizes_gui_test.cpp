// Text at a size the font atlas does not hold yet: the window bakes it before it
// shows a frame, so the first frame shown of a screen opened later already shows its
// text as it stays.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/gui/client_window.hpp"

namespace quorvanet::gui {
namespace {

constexpr const char* signed_in_at_960 = "token = \"tok\"\nwindow = [960.0, 600.0]\n";
// Down to the card's last row: the card's height is measured in the screen's first
// frame and settles in the next.
constexpr int rows_compared = 420;

class TextSizesWindowTest : public ClientWindowTest {};

// The box around the pixels of the top rows that differ; none when they are equal.
std::optional<std::string> difference(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height) {
    return "the sizes differ";
  }
  int x0 = a.width;
  int y0 = rows_compared;
  int x1 = -1;
  int y1 = -1;
  for (int y = 0; y < std::min(a.height, rows_compared); ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (a.at(x, y) != b.at(x, y)) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
    }
  }
  if (x1 < 0) {
    return std::nullopt;
  }
  return fmt::format("pixels differ in [{}, {}] .. [{}, {}]", x0, y0, x1, y1);
}

TEST_F(TextSizesWindowTest, AScreenOpenedLaterShowsItsTextAtItsSizesFromItsFirstFrame) {
  auto window = open(signed_in_at_960);
  window->capture();
  // Both draw through the router at 0.875 of the sizes: none of them is baked at start.
  for (const char* screen : {"Settings", "Route"}) {
    SCOPED_TRACE(screen);
    window->open_screen(screen);
    const Image first = window->capture();
    // A frame that meets a size or glyph not baked asks for the next one at once.
    for (int i = 0; i < 3; ++i) {
      window->frames();
    }
    const Image settled = window->capture();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(difference(first, settled), std::nullopt);
  }
  EXPECT_EQ(window->close(), 0);
}

}  // namespace
}  // namespace quorvanet::gui
