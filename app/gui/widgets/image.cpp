#include "gui/widgets/image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "gui/platform/image_cache.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/text/paint_text.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/builtin_images.hpp"

namespace quorvanet::gui {

namespace {

constexpr Color flag_edge = Color::hex(0x00000012);

// Checked before the cache: a long list rasterises only what shows.
bool visible(const ImDrawList& list, const Rect& rect) {
  const ImVec2 min = list.GetClipRectMin();
  const ImVec2 max = list.GetClipRectMax();
  return rect.max.x > min.x && rect.min.x < max.x && rect.max.y > min.y && rect.min.y < max.y;
}

// Empty without a cache as well as without a texture, so callers test the result before drawing.
std::optional<ImTextureID> cached(const std::string& uri, const Rect& rect) {
  ImageCache* cache = image_cache();
  if (cache == nullptr) {
    return std::nullopt;
  }
  const auto [width, height] = pixel_size(rect);
  return cache->texture(uri, width, height);
}

// Changes A to Z alone, so the result does not depend on the locale and UTF-8 bytes pass through.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  std::ranges::transform(upper, upper.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return upper;
}

void missing_flag(ImDrawList& list, std::string_view code, ImVec2 center, float width) {
  // The letters grow with the flag: a width of 40 gives size 16.
  const TextSpec letters{ascii_upper(code),
                         Family::Jk800,
                         0.4F * width,
                         current_palette().text_muted,
                         std::nullopt,
                         std::nullopt,
                         0,
                         false,
                         TextAlign::Left};
  paint_text(list, letters, {AnchorAlign::Center, AnchorAlign::Center}, center);
}

}  // namespace

void icon(ImDrawList& list, std::string_view name, const Rect& rect, Color tint) {
  // The dark logo is an image of "brand", not a name of its own.
  if (name == "brand-dark") {
    return;
  }
  const bool dark_logo = name == "brand" && current_palette().is_dark;
  const std::string uri = fmt::format("bytes://svg/{}.svg", dark_logo ? "brand-dark" : name);
  if (!builtin_image(uri) || !visible(list, rect)) {
    return;
  }
  if (auto texture = cached(uri, rect)) {
    list.AddImage(*texture, rect.min, rect.max, {0, 0}, {1, 1}, to_imgui(tint));
  }
}

// At UI_SCALE 1, widths of 8, 24 and 80 give 2, 3 and 4. The upper bound is applied last, so it
// wins where 4 × UI_SCALE is below 2.
float flag_corner_radius(float width) {
  return std::round(std::min(std::max(width / 8, 2.0F), 4 * UI_SCALE));
}

void flag(ImDrawList& list, std::string_view code, ImVec2 center, float width) {
  const std::string uri = fmt::format("bytes://flag/{}.svg", ascii_lower(code));
  if (!builtin_image(uri)) {
    missing_flag(list, code, center, width);
    return;
  }
  // A width of 30 gives 22.5, rounded to 23.
  const float height = std::round(0.75F * width);
  const Rect rect{{center.x - width / 2, center.y - height / 2},
                  {center.x + width / 2, center.y + height / 2}};
  if (!visible(list, rect)) {
    return;
  }
  const float radius = flag_corner_radius(width);
  if (auto texture = cached(uri, rect)) {
    list.AddImageRounded(*texture, rect.min, rect.max, {0, 0}, {1, 1}, to_imgui(white), radius);
  }
  // Light flags keep an edge on a white card.
  stroke_rect_inside(list, rect, flag_edge, CornerRadii::all(radius), 1);
}

}  // namespace quorvanet::gui
