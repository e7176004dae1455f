#pragma once

// The TextSpec most screen texts start from: one left-aligned run without wrapping
// or spacing, the other fields set where a text needs them.

#include <string>
#include <string_view>

#include "gui/text/text_spec.hpp"

namespace quorvanet::gui {

inline TextSpec plain_text(std::string_view text, Family family, float size, Color color) {
  return {std::string(text), family, size,  color,          std::nullopt,
          std::nullopt,      0,      false, TextAlign::Left};
}

}  // namespace quorvanet::gui
