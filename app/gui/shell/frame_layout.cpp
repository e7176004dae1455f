/*
 * Works out window geometry as plain rectangles and a corner radius, drawing nothing and keeping
 * no state between calls. frame_layout measures from the origin out of the window size, while the
 * functions that take a rectangle follow wherever that rectangle lies. The chrome style decides
 * the radius and the caption buttons, and leaves the title bar, body, resize zones and tab slots
 * alone.
 */
#include "gui/shell/frame_layout.hpp"

namespace quorvanet::gui {

namespace {

constexpr float windows_button_width = 46;
constexpr float linux_button_side = 24;
// A slot reacts from 6 to 60 points below the tab bar's top.
constexpr float tab_hit_top = 6;
constexpr float tab_hit_bottom = 60;

Rect square(ImVec2 center, float side) {
  return {{center.x - side / 2, center.y - side / 2}, {center.x + side / 2, center.y + side / 2}};
}

}  // namespace

float window_radius(bool maximized, entry::ChromeStyle chrome) {
  if (maximized) {
    return 0;
  }
  switch (chrome) {
    case entry::ChromeStyle::Windows:
      return 8;
    case entry::ChromeStyle::Macos:
      return 12;
    case entry::ChromeStyle::Linux:
      return 14;
  }
  // Reached only by a value outside the three styles, which gets square corners.
  return 0;
}

FrameLayout frame_layout(ImVec2 size, bool maximized, entry::ChromeStyle chrome) {
  FrameLayout layout;
  layout.radius = window_radius(maximized, chrome);
  // Strictly below: a window exactly 760 wide still gets the wide layout.
  layout.compact = size.x < compact_below_width;
  layout.window = {{0, 0}, size};
  layout.title_bar = {{0, 0}, {size.x, title_bar_height}};
  layout.body = {{0, title_bar_height}, size};
  return layout;
}

// The edge strips start where the corner squares end, so no point inside belongs to two zones. For
// an 800 by 600 window at the origin, North covers x 12 to 788 and y 0 to 6. Both sides must
// exceed 24, or the strips turn inside out.
std::array<ResizeZone, 8> resize_zones(const Rect& w) {
  const float c = resize_corner;
  const float e = resize_edge;
  const ImVec2 a = w.min;
  const ImVec2 b = w.max;
  return {{
      {ResizeEdge::NorthWest, {{a.x, a.y}, {a.x + c, a.y + c}}},
      {ResizeEdge::NorthEast, {{b.x - c, a.y}, {b.x, a.y + c}}},
      {ResizeEdge::SouthWest, {{a.x, b.y - c}, {a.x + c, b.y}}},
      {ResizeEdge::SouthEast, {{b.x - c, b.y - c}, {b.x, b.y}}},
      {ResizeEdge::North, {{a.x + c, a.y}, {b.x - c, a.y + e}}},
      {ResizeEdge::South, {{a.x + c, b.y - e}, {b.x - c, b.y}}},
      {ResizeEdge::West, {{a.x, a.y + c}, {a.x + e, b.y - c}}},
      {ResizeEdge::East, {{b.x - e, a.y + c}, {b.x, b.y - c}}},
  }};
}

std::optional<std::array<Rect, 3>> caption_buttons(entry::ChromeStyle chrome, const Rect& bar) {
  const float right = bar.max.x;
  const float cy = bar.center().y;
  switch (chrome) {
    case entry::ChromeStyle::Windows: {
      // from_right runs from the bar's right end to the button's left side. On a bar ending at 800
      // the buttons start at 662, 708 and 754, touching each other and the edge.
      auto button = [&](float from_right) {
        return Rect{{right - from_right, bar.min.y},
                    {right - from_right + windows_button_width, bar.max.y}};
      };
      return std::array<Rect, 3>{button(138), button(92), button(46)};
    }
    case entry::ChromeStyle::Linux:
      // Centres 34 apart with sides of 24 leave gaps of 10, and 10 more to the right edge.
      return std::array<Rect, 3>{square({right - 90, cy}, linux_button_side),
                                 square({right - 56, cy}, linux_button_side),
                                 square({right - 22, cy}, linux_button_side)};
    case entry::ChromeStyle::Macos:
      return std::nullopt;
  }
  return std::nullopt;
}

const std::array<TabSlot, 5>& tab_slots() {
  static const std::array<TabSlot, 5> slots = {{
      {screen::Home{}, "house", "nav_home"},
      {screen::Servers{}, "globe", "nav_servers"},
      {screen::Settings{}, "settings", "nav_settings"},
      {screen::Account{}, "user", "nav_account"},
      {screen::Devices{}, "smartphone", "nav_devices"},
  }};
  return slots;
}

std::array<Rect, 5> tab_slot_rects(const Rect& bar) {
  std::array<Rect, 5> rects;
  // The divisor has to match the array size. A bar 400 wide gives slots of 80, so index 2 spans
  // 160 to 240.
  const float width = bar.width() / 5;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const float left = bar.min.x + width * static_cast<float>(i);
    rects[i] = {{left, bar.min.y + tab_hit_top}, {left + width, bar.min.y + tab_hit_bottom}};
  }
  return rects;
}

}  // namespace quorvanet::gui
