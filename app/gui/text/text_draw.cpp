#include "gui/text/text_draw.hpp"

#include <cmath>

namespace quorvanet::gui {

namespace {

// ImGui blends straight alpha; palette colours are premultiplied.
ImU32 straight(Color c) {
  if (c.a == 0) {
    return 0;
  }
  auto channel = [&](std::uint8_t v) {
    return static_cast<ImU32>(std::min(255L, std::lround(v * 255.0 / c.a)));
  };
  return IM_COL32(channel(c.r), channel(c.g), channel(c.b), c.a);
}

}  // namespace

void draw_text(ImDrawList& list, const TextLayout& layout, ImVec2 origin, Color color) {
  const ImU32 col = straight(color);
  for (const auto& glyph : layout.glyphs) {
    const ImVec2 pos(std::floor(origin.x + glyph.pos.x), std::floor(origin.y + glyph.pos.y));
    layout.font.font->RenderChar(&list, layout.font.size, pos, col, glyph.c);
  }
}

}  // namespace quorvanet::gui
