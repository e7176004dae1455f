/*
 * Keeps the texts drawn in the current frame for tests to inspect: record turns each laid-out text
 * back into UTF-8 and stores it with its box, clip rectangle and paint order.
 */
#include "gui/text/drawn_runs.hpp"

#include <imgui_internal.h>

#include <cwctype>

namespace quorvanet::gui {

namespace {

void append_utf8(std::string& out, ImWchar c) {
  // A code point takes at most 4 bytes in UTF-8, plus the closing zero.
  char bytes[5] = {};
  ImTextCharToUtf8(bytes, c);
  out += bytes;
}

bool inside_word(ImWchar c) { return std::iswalnum(static_cast<wint_t>(c)) != 0; }

}  // namespace

void DrawnRuns::record(const ImDrawList& list, const TextLayout& layout, ImVec2 origin) {
  const int frame = ImGui::GetFrameCount();
  // The first text of a new frame clears the old runs; until then they can still be read.
  if (frame != frame_) {
    frame_ = frame;
    runs_.clear();
  }
  DrawnRun run{{},
               {origin, {origin.x + layout.size.x, origin.y + layout.size.y}},
               {{list._ClipRectStack.back().x, list._ClipRectStack.back().y},
                {list._ClipRectStack.back().z, list._ClipRectStack.back().w}},
               &list,
               false,
               next_paint_order_for_test()};
  for (std::size_t r = 0; r < layout.rows.size(); ++r) {
    const TextRow& row = layout.rows[r];
    if (r > 0) {
      run.text += '\n';
      const TextRow& before = layout.rows[r - 1];
      // Set when letters or digits meet across a row break, as in "connec" / "ted"; a row ending
      // in a hyphen does not count.
      run.word_broken |=
          before.glyph_count > 0 && row.glyph_count > 0 &&
          inside_word(layout.glyphs[before.first_glyph + before.glyph_count - 1].c) &&
          inside_word(layout.glyphs[row.first_glyph].c);
    }
    for (std::size_t g = row.first_glyph; g < row.first_glyph + row.glyph_count; ++g) {
      append_utf8(run.text, layout.glyphs[g].c);
    }
  }
  runs_.push_back(std::move(run));
}

int next_paint_order_for_test() {
  // Runs on across frames; the first value handed out is 1.
  static int order = 0;
  return ++order;
}

DrawnRuns& drawn_runs_for_test() {
  static DrawnRuns runs;
  return runs;
}

}  // namespace quorvanet::gui
