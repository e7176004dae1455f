#pragma once

// Where the window's own parts lie, from its size alone: corner radius, title bar,
// body, caption buttons, resize zones, compact tab bar.

#include <array>
#include <optional>
#include <string_view>

#include "entry/args.hpp"
#include "gui/platform/paint.hpp"
#include "gui/platform/window_control.hpp"
#include "gui/shell/app_types.hpp"

namespace quorvanet::gui {

inline constexpr float title_bar_height = 38;
inline constexpr float compact_below_width = 760;
inline constexpr float tab_bar_height = 68;
inline constexpr float resize_corner = 12;
inline constexpr float resize_edge = 6;

struct FrameLayout {
  float radius = 0;  // window corners; 0 while maximized
  bool compact = false;
  Rect window;
  Rect title_bar;
  Rect body;
};

float window_radius(bool maximized, entry::ChromeStyle chrome);
FrameLayout frame_layout(ImVec2 size, bool maximized, entry::ChromeStyle chrome);

struct ResizeZone {
  ResizeEdge edge;
  Rect rect;
};
// Corners first, then the edges between them.
std::array<ResizeZone, 8> resize_zones(const Rect& window);

enum class CaptionButton { Minimize, Maximize, Close };
// The hit rectangles of the three caption buttons; none for the macOS look, whose
// circles do nothing.
std::optional<std::array<Rect, 3>> caption_buttons(entry::ChromeStyle chrome,
                                                   const Rect& title_bar);

struct TabSlot {
  Screen screen;
  std::string_view icon;
  std::string_view label_key;
};
const std::array<TabSlot, 5>& tab_slots();
// The bar's five equal slots, left to right, over the pointer-sensitive band.
std::array<Rect, 5> tab_slot_rects(const Rect& tab_bar);

}  // namespace quorvanet::gui
