/*
 * Lays texts out through TextSpec and turns the result into a hover-only item, a pill size or a
 * ready style. text_label() senses first, because the rectangle it gets back says where to draw.
 */
#include "gui/widgets/text_widgets.hpp"

#include <string>

#include "gui/shell/ui_scale.hpp"
#include "gui/text/text_draw.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/sense.hpp"

namespace quorvanet::gui {

Response text_label(const TextSpec& spec) {
  const TextLayout layout = spec.layout_job();
  const float width =
      spec.wrap_width && spec.align != TextAlign::Left ? *spec.wrap_width : layout.size.x;
  const Response response = sense(spec.text, {width, layout.size.y}, Sense::Hover);
  // An empty text still takes its room in the layout; only the drawing is skipped.
  if (!spec.text.empty()) {
    draw_text(*ImGui::GetWindowDrawList(), layout, response.rect.min, spec.color);
  }
  return response;
}

ImVec2 measure_text(std::string_view text, bool has_icon) {
  const float s = UI_SCALE;
  const TextSpec spec{std::string(text), Family::Jk600, 12 * s, {},
                      std::nullopt,      std::nullopt,  0,      false,
                      TextAlign::Left};
  // Padding of 11 × UI_SCALE on each side, plus 18 for an icon. With a scale of 1, a text 40 wide
  // gives 62, or 80 with an icon; the height is fixed.
  const float width = spec.layout_job().size.x + 22 * s + (has_icon ? 18 * s : 0);
  return {width, 26 * s};
}

TextSpec caption(std::string_view text) {
  const float size = 11 * UI_SCALE;
  return {std::string(text), Family::Jk700, size,        current_palette().text_faint,
          std::nullopt,      std::nullopt,  0.1F * size, false,
          TextAlign::Left};
}

}  // namespace quorvanet::gui
