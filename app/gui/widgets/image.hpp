#pragma once

// Built-in icons and flags, drawn from the image cache at the size they cover.

#include <imgui.h>

#include <string_view>

#include "gui/platform/paint.hpp"
#include "gui/theme/color.hpp"

namespace quorvanet::gui {

// The icon called `name`, stretched over `rect`, every pixel multiplied by `tint`;
// "brand" is the dark logo under the dark palette. Unknown names draw nothing.
void icon(ImDrawList& list, std::string_view name, const Rect& rect, Color tint);

// The flag of `code` (any letter case), `width` wide and 3/4 as high, centred on
// `center`; an unknown code draws its letters instead.
void flag(ImDrawList& list, std::string_view code, ImVec2 center, float width);

// round(min(max(width / 8, 2), 4 × UI_SCALE)).
float flag_corner_radius(float width);

}  // namespace quorvanet::gui
