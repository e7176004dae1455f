/*
 * Builds a TextSpec for each of the chrome's two texts and hands it to paint_text with one anchor
 * per axis, which says whether the given point is an edge or the centre of the text.
 */
#include "gui/shell/chrome_text.hpp"

#include <string>

#include "gui/shell/ui_scale.hpp"
#include "gui/text/paint_text.hpp"

namespace quorvanet::gui {

namespace {

constexpr std::string_view product_name = "Quorvanet";

TextSpec chrome_spec(std::string_view text, Family family, float size, Color color,
                     float letter_spacing) {
  // Callers pass unscaled sizes: at a scale of 0.875, size 12 becomes 10.5. The letter spacing is
  // passed on unscaled.
  return {std::string(text), family,         size * UI_SCALE, color,          std::nullopt,
          std::nullopt,      letter_spacing, false,           TextAlign::Left};
}

}  // namespace

void draw_title_text(ImDrawList& list, const Rect& bar, std::optional<float> left, Color color) {
  const TextSpec title = chrome_spec(product_name, Family::Jk700, 12, color, 0.12f);
  const float cy = bar.center().y;
  if (left) {
    paint_text(list, title, {AnchorAlign::Start, AnchorAlign::Center}, {*left, cy});
  } else {
    paint_text(list, title, {AnchorAlign::Center, AnchorAlign::Center}, {bar.center().x, cy});
  }
}

void draw_tab_label(ImDrawList& list, std::string_view text, float center_x, float top,
                    bool selected, Color color) {
  const TextSpec label = chrome_spec(text, selected ? Family::Jk700 : Family::Jk400, 11, color, 0);
  paint_text(list, label, {AnchorAlign::Center, AnchorAlign::Start}, {center_x, top});
}

}  // namespace quorvanet::gui
