#include "gui/fonts/fonts.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cassert>
#include <memory>
#include <utility>

#include "gui/fonts/font_definitions.hpp"

namespace quorvanet::gui {

namespace {

// The standard proportional family follows the six named ones in the cache.
constexpr std::size_t proportional_family = 6;
// ImGui's own widgets draw in it at its default size.
constexpr float proportional_size = 14;

std::unique_ptr<FontCache>& active_cache() {
  static std::unique_ptr<FontCache> cache;
  return cache;
}

FontCache& cache() {
  assert(active_cache() && "setup_fonts comes first");
  return *active_cache();
}

// The sizes the first screens draw with (at UI scale 1), so they need no second frame.
struct PreBaked {
  Family family;
  float size;
};
constexpr PreBaked pre_baked[] = {
    {Family::Jk400, 11},   {Family::Jk400, 12},   {Family::Jk400, 13},   {Family::Jk400, 14},
    {Family::Jk400, 15},   {Family::Jk600, 10},   {Family::Jk600, 11},   {Family::Jk600, 12},
    {Family::Jk600, 13},   {Family::Jk600, 15},   {Family::Jk600, 16},   {Family::Jk700, 10},
    {Family::Jk700, 11},   {Family::Jk700, 12},   {Family::Jk700, 13},   {Family::Jk700, 14},
    {Family::Jk700, 15},   {Family::Jk700, 16},   {Family::Jk700, 22},   {Family::Jk800, 11},
    {Family::Jk800, 14},   {Family::Jk800, 26},   {Family::Jk800, 30},   {Family::Mono400, 11},
    {Family::Mono700, 12}, {Family::Mono700, 13}, {Family::Mono700, 30},
};

// ImGui's own widgets draw in the standard font, at its size in points.
void use_standard_font(ImGuiIO& io) {
  const FontId standard = cache().font(proportional_family, proportional_size);
  io.FontDefault = standard.font;
  standard.font->Scale = standard.scale();
}

}  // namespace

void setup_fonts(ImGuiIO& io) {
  FontDefinitions definitions = client_font_definitions();
  definitions.families.push_back({"proportional", std::move(definitions.proportional)});
  active_cache() = std::make_unique<FontCache>(*io.Fonts, definitions);
  for (const auto& size : pre_baked) {
    cache().queue(family_index(size.family), size.size);
  }
  cache().queue(proportional_family, proportional_size);
  cache().bake_queued();
  use_standard_font(io);
}

FontId family_font(Family family, float size) { return cache().font(family_index(family), size); }

FontId font_id(Weight weight, float size) { return family_font(family_of(weight), size); }

void want_glyph(Family family, const FontId& font, ImWchar c) {
  cache().want_glyph(family_index(family), font, c);
}

void want_text(Family family, const FontId& font, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    unsigned int c = 0;
    p += std::max(1, ImTextCharFromUtf8(&c, p, end));
    // Past U+FFFF the toolkit's 16-bit characters hold U+FFFD, which is always baked.
    if (c <= 0xFFFF) {
      want_glyph(family, font, static_cast<ImWchar>(c));
    }
  }
}

bool bake_queued_fonts() {
  const bool changed = cache().bake_queued();
  // After a change of the display scale, at the new one once it is baked.
  use_standard_font(ImGui::GetIO());
  return changed;
}

bool fonts_queued() { return cache().has_queued(); }

}  // namespace quorvanet::gui
