#pragma once

// The Route screen's content, for the router's scaffold and for tests.

#include "gui/shell/app.hpp"

namespace quorvanet::gui {

struct RouteClick {
  bool card = false;
  bool home_row = false;
};
struct RouteClicks {
  RouteClick split;
  RouteClick all;
};

// The eyebrow, title, description and both cards in a column `width` − 48 × s
// wide at the cursor; applies this frame's click and returns what was clicked.
RouteClicks route_body(App& app, float width);

}  // namespace quorvanet::gui
