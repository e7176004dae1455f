#pragma once

// The one way a widget takes room and learns about the pointer: a rectangle at the
// cursor of the current ImGui window, sensed for hover or for clicks.

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/platform/paint.hpp"
#include "gui/widgets/response.hpp"

namespace quorvanet::gui {

enum class Sense : std::uint8_t { Hover, Click };

// Allocates `size` at the cursor under `id` (on the window's id stack). A hover-only
// item never claims the pointer, so a clickable item under or after it still gets it.
// A clickable one is also a tab stop: clicked covers a keyboard activation.
Response sense(std::string_view id, ImVec2 size, Sense how);

// The rectangle every sensed item of the current frame took, under its id text, so
// that window tests can find what to click. Off until a test turns it on.
class ItemRects {
 public:
  bool enabled = false;

  void record(std::string_view id, const Rect& rect);
  // The last item of the frame named `id`.
  std::optional<Rect> find(std::string_view id) const;
  const std::vector<std::pair<std::string, Rect>>& items() const { return items_; }

 private:
  int frame_ = -1;
  std::vector<std::pair<std::string, Rect>> items_;
};

ItemRects& item_rects_for_test();

}  // namespace quorvanet::gui
