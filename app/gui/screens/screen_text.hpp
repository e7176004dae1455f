#pragma once

// Shorthands the screens share: a text's spec in one call, texts placed on a
// common baseline, vertical room, and the hand over clickable items.

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

#include "gui/platform/window_control.hpp"
#include "gui/text/text_draw.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/widgets/response.hpp"

namespace quorvanet::gui {

// The TextSpec most screen texts start from: one left-aligned run without wrapping
// or spacing, the other fields set where a text needs them.
inline TextSpec plain_text(std::string_view text, Family family, float size, Color color) {
  return {std::string(text), family, size,  color,          std::nullopt,
          std::nullopt,      0,      false, TextAlign::Left};
}

// A single text run; `size` is final (the caller scales it where its look says so).
inline TextSpec text_spec(std::string text, Family family, float size, Color color,
                          float letter_spacing = 0, std::optional<float> wrap = std::nullopt,
                          TextAlign align = TextAlign::Left) {
  return {std::move(text), family, size, color, wrap, std::nullopt, letter_spacing, false, align};
}

// Draws the layout from `x` with its first baseline at `baseline`, so texts of
// different sizes on one line share it.
inline void draw_on_baseline(ImDrawList& list, const TextLayout& layout, float x, float baseline,
                             Color color) {
  draw_text(list, layout, {x, baseline - layout.first_baseline}, color);
}

// Empty room of `height` below the cursor.
inline void space(float height) { ImGui::Dummy({0, height}); }

inline void pointing_hand(WindowControl& window, const Response& response) {
  if (response.hovered) {
    window.set_cursor(PointerShape::PointingHand);
  }
}

}  // namespace quorvanet::gui
