#pragma once

// What a widget learnt from the pointer and keys this frame, read at its call:
// later items overwrite the toolkit's last-item state.

#include "gui/platform/paint.hpp"

namespace quorvanet::gui {

struct Response {
  Rect rect;
  bool hovered = false;
  bool clicked = false;
  bool changed = false;      // the widget's value was edited
  bool deactivated = false;  // it lost focus (or was released) this frame
};

}  // namespace quorvanet::gui
