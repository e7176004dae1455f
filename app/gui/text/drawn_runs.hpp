#pragma once

// What the frame drew of text, for the layout tests: each run's box, the clip it was
// drawn under and whether a wrap broke a word. Off until a test turns it on.

#include <imgui.h>

#include <string>
#include <vector>

#include "gui/platform/paint.hpp"
#include "gui/text/text_layout.hpp"

namespace quorvanet::gui {

struct DrawnRun {
  std::string text;  // the glyphs drawn, rows joined by "\n"
  Rect rect;
  Rect clip;
  const ImDrawList* list;
  bool word_broken;  // a row ends and the next begins inside one word
  int order;         // in paint order with the cards of ItemRects
};

class DrawnRuns {
 public:
  bool enabled = false;

  void record(const ImDrawList& list, const TextLayout& layout, ImVec2 origin);
  const std::vector<DrawnRun>& runs() const { return runs_; }

 private:
  int frame_ = -1;
  std::vector<DrawnRun> runs_;
};

DrawnRuns& drawn_runs_for_test();

// One count for the texts and the cards a frame paints, so that a test can tell which
// card lay under a text when it was painted.
int next_paint_order_for_test();

}  // namespace quorvanet::gui
