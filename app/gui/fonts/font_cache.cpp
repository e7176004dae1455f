#include "gui/fonts/font_cache.hpp"

#include <imgui_freetype.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>

#include "gui/fonts/face_scale.hpp"
#include "gui/fonts/glyph_ranges.hpp"

namespace quorvanet::gui {

namespace {

// The builder truncates SizePixels to whole pixels; round instead.
int pixels_for(float em, float pixels_per_em) {
  return std::max(1, static_cast<int>(std::lround(em * pixels_per_em)));
}

}  // namespace

FontCache::FontCache(ImFontAtlas& atlas, const FontDefinitions& definitions) : atlas_(atlas) {
  atlas_.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  for (const auto& family : definitions.families) {
    Family resolved;
    for (const auto& name : family.faces) {
      const FontFace* face = find_face(definitions, name);
      assert(face && "family names a face that was never added");
      resolved.faces.push_back({*face, face_pixels_per_em(face->bytes)});
    }
    families_.push_back(std::move(resolved));
  }
}

int FontCache::baked_pixels(const Family& family, float em) const {
  return pixels_for(em, family.faces.front().pixels_per_em);
}

FontId FontCache::font(std::size_t index, float em) {
  assert(index < families_.size());
  Family& family = families_[index];
  const int pixels = baked_pixels(family, em);
  auto nearest = std::ranges::min_element(
      family.baked, {}, [&](const Baked& b) { return std::abs(b.pixels - pixels); });
  if (nearest != family.baked.end() && nearest->pixels == pixels) {
    return {nearest->font, static_cast<float>(pixels)};
  }
  queue(index, em);
  // Every family is baked at some size before the first frame.
  assert(nearest != family.baked.end());
  return {nearest->font, static_cast<float>(pixels)};
}

void FontCache::queue(std::size_t index, float em) {
  assert(index < families_.size());
  Family& family = families_[index];
  const int pixels = baked_pixels(family, em);
  if (std::ranges::find(family.baked, pixels, &Baked::pixels) == family.baked.end() &&
      std::ranges::find(family.queued, pixels, &Pending::pixels) == family.queued.end()) {
    family.queued.push_back({pixels, em});
  }
}

ImFont* FontCache::add_to_atlas(const Family& family, float em) {
  ImFont* font = nullptr;
  for (const auto& face : family.faces) {
    ImFontConfig config;
    config.FontData = const_cast<std::uint8_t*>(face.face.bytes.data());
    config.FontDataSize = static_cast<int>(face.face.bytes.size());
    config.FontDataOwnedByAtlas = false;
    config.SizePixels = static_cast<float>(pixels_for(em, face.pixels_per_em));
    config.GlyphRanges = glyph_ranges();
    config.MergeMode = font != nullptr;
    std::snprintf(config.Name, sizeof config.Name, "%s %g", face.face.name.c_str(), em);
    ImFont* added = atlas_.AddFont(&config);
    // 1.86 copies data the atlas does not own: point the entry back at the embedded
    // bytes, which live as long as the process, so every size shares one copy.
    ImFontConfig& entry = atlas_.ConfigData.back();
    IM_FREE(entry.FontData);
    entry.FontData = config.FontData;
    entry.FontDataOwnedByAtlas = false;
    font = font ? font : added;
  }
  return font;
}

bool FontCache::has_queued() const {
  return std::ranges::any_of(families_, [](const Family& f) { return !f.queued.empty(); });
}

bool FontCache::bake_queued() {
  bool added = false;
  for (auto& family : families_) {
    for (const auto& pending : family.queued) {
      family.baked.push_back({pending.pixels, add_to_atlas(family, pending.em)});
      added = true;
    }
    family.queued.clear();
  }
  if (added) {
    atlas_.Build();
  }
  return added;
}

}  // namespace quorvanet::gui
