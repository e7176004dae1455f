#pragma once

// A child window of the current ImGui window on a rectangle: no padding, background
// or scroll bar of its own, clipped to the rectangle within the parent's clip.

#include <string_view>

#include "gui/platform/paint.hpp"

namespace quorvanet::gui {

class ChildArea {
 public:
  ChildArea(std::string_view id, const Rect& rect);
  ~ChildArea();
  ChildArea(const ChildArea&) = delete;
  ChildArea& operator=(const ChildArea&) = delete;
};

}  // namespace quorvanet::gui
