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

// The sizes the first screens draw (sign-in, Home wide and compact, at UI scale 1).
// Those of the signed-in Home in the wide layout, the usual first screen, are baked at
// start, so that its first frame is shown; the others when a frame first draws them
// (that frame is not shown: see window_runner).
struct FirstScreenSize {
  Family family;
  float size;
  bool at_start;
};
constexpr FirstScreenSize first_screen_sizes[] = {
    {Family::Jk400, 11, true},   {Family::Jk400, 12, false},  {Family::Jk400, 13, false},
    {Family::Jk400, 14, false},  {Family::Jk400, 15, false},  {Family::Jk600, 10, true},
    {Family::Jk600, 11, true},   {Family::Jk600, 12, true},   {Family::Jk600, 13, true},
    {Family::Jk600, 15, false},  {Family::Jk600, 16, false},  {Family::Jk700, 10, true},
    {Family::Jk700, 11, true},   {Family::Jk700, 12, true},   {Family::Jk700, 13, true},
    {Family::Jk700, 14, true},   {Family::Jk700, 15, true},   {Family::Jk700, 16, false},
    {Family::Jk700, 22, true},   {Family::Jk800, 11, true},   {Family::Jk800, 14, true},
    {Family::Jk800, 26, false},  {Family::Jk800, 30, false},  {Family::Mono400, 11, true},
    {Family::Mono700, 12, true}, {Family::Mono700, 13, true}, {Family::Mono700, 30, true},
};

}  // namespace

void setup_fonts(ImGuiIO& io) {
  bake_start_fonts(*io.Fonts);
  use_standard_font(io);
}

void bake_start_fonts(ImFontAtlas& atlas) {
  FontDefinitions definitions = client_font_definitions();
  definitions.families.push_back({"proportional", std::move(definitions.proportional)});
  active_cache() = std::make_unique<FontCache>(atlas, definitions);
  for (const auto& size : first_screen_sizes) {
    cache().bake_from(family_index(size.family), size.size);
    if (size.at_start) {
      cache().queue(family_index(size.family), size.size);
    }
  }
  cache().queue(proportional_family, proportional_size);
  cache().bake_queued();
}

// ImGui's own widgets draw in the standard font, at its size in points.
void use_standard_font(ImGuiIO& io) {
  const FontId standard = cache().font(proportional_family, proportional_size);
  io.FontDefault = standard.font;
  standard.font->Scale = standard.scale();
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
