#include "gui/fonts/font_cache.hpp"

#include <imgui_freetype.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>

#include "gui/fonts/face_scale.hpp"
#include "gui/fonts/glyph_ranges.hpp"
#include "gui/shell/ui_scale.hpp"

namespace quorvanet::gui {

namespace {

// The builder truncates SizePixels to whole pixels; round instead.
int pixels_for(float em, float pixels_per_em) {
  return std::max(1, static_cast<int>(std::lround(em * pixels_per_em)));
}

// Adds `c` to the sorted `set`; false when it was there.
bool insert_sorted(std::vector<ImWchar>& set, ImWchar c) {
  const auto at = std::ranges::lower_bound(set, c);
  if (at != set.end() && *at == c) {
    return false;
  }
  set.insert(at, c);
  return true;
}

// The toolkit sizes a font's two lookup tables by its highest code point, so U+FFFD,
// baked into every font, costs 384 KiB a font for one glyph. That glyph is also the
// font's fallback, which the toolkit draws for every code point past the tables or
// missing from them, U+FFFD among them. Keyed as U+0000 (which drew the fallback
// already), the tables end at the font's highest other code point and every
// character draws as before.
void key_replacement_as_fallback(ImFont& font) {
  const auto replacement =
      std::ranges::find_if(font.Glyphs, [](const ImFontGlyph& g) { return g.Codepoint == 0xFFFD; });
  if (replacement == font.Glyphs.end()) {
    return;
  }
  replacement->Codepoint = 0;
  font.FallbackChar = 0;  // the lookup takes its fallback from FallbackChar's glyph
  font.BuildLookupTable();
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

float FontCache::device_em(float em) { return em * display_scale(); }

int FontCache::baked_pixels(const Family& family, float em) const {
  return pixels_for(device_em(em), family.faces.front().pixels_per_em);
}

FontId FontCache::font(std::size_t index, float em) {
  assert(index < families_.size());
  Family& family = families_[index];
  const int pixels = baked_pixels(family, em);
  const float size = static_cast<float>(pixels) / display_scale();
  auto nearest = std::ranges::min_element(
      family.baked, {}, [&](const Baked& b) { return std::abs(b.pixels - pixels); });
  if (nearest != family.baked.end() && nearest->pixels == pixels) {
    return {nearest->font, size, pixels};
  }
  queue(index, em);
  // Every family is baked at some size before the first frame.
  assert(nearest != family.baked.end());
  return {nearest->font, size, pixels};
}

void FontCache::queue(std::size_t index, float em) {
  assert(index < families_.size());
  Family& family = families_[index];
  const int pixels = baked_pixels(family, em);
  if (std::ranges::find(family.baked, pixels, &Baked::pixels) != family.baked.end() ||
      std::ranges::find(family.queued, pixels, &Pending::pixels) != family.queued.end()) {
    return;
  }
  const auto own = std::ranges::find_if(
      family.bake_ems, [&](float from) { return baked_pixels(family, from) == pixels; });
  family.queued.push_back({pixels, device_em(own != family.bake_ems.end() ? *own : em), {}});
}

void FontCache::bake_from(std::size_t index, float em) {
  assert(index < families_.size());
  families_[index].bake_ems.push_back(em);
}

void FontCache::want_glyph(std::size_t index, const FontId& font, ImWchar c) {
  if (font.exact() && font.font->FindGlyphNoFallback(c) != nullptr) {
    return;
  }
  // Baked into every size; missing ones are in none of the faces.
  if (in_fixed_ranges(c)) {
    return;
  }
  assert(index < families_.size());
  const int pixels = font.pixels;
  const auto& baked = families_[index].baked;
  const auto size = std::ranges::find(baked, pixels, &Baked::pixels);
  if (size != baked.end() && std::ranges::binary_search(size->extra, c)) {
    return;  // asked for before, and no face has it
  }
  const Wanted wanted{index, pixels, c};
  if (std::ranges::find(wanted_, wanted) == wanted_.end()) {
    wanted_.push_back(wanted);
  }
}

bool FontCache::take_wanted() {
  std::vector<Baked*> grown;
  for (const Wanted& w : wanted_) {
    Family& family = families_[w.family];
    if (auto baked = std::ranges::find(family.baked, w.pixels, &Baked::pixels);
        baked != family.baked.end()) {
      if (insert_sorted(baked->extra, w.c) && std::ranges::find(grown, &*baked) == grown.end()) {
        grown.push_back(&*baked);
      }
      continue;
    }
    // font() serves only baked sizes and sizes it queued for this bake.
    auto queued = std::ranges::find(family.queued, w.pixels, &Pending::pixels);
    assert(queued != family.queued.end());
    insert_sorted(queued->extra, w.c);
  }
  wanted_.clear();
  for (Baked* baked : grown) {
    baked->ranges = glyph_ranges_with(baked->extra);
    for (ImFontConfig& config : atlas_.ConfigData) {
      if (config.DstFont == baked->font) {
        config.GlyphRanges = baked->ranges.data();
      }
    }
  }
  return !grown.empty();
}

ImFont* FontCache::add_to_atlas(const Family& family, float em, const ImWchar* ranges) {
  ImFont* font = nullptr;
  for (const auto& face : family.faces) {
    ImFontConfig config;
    config.FontData = const_cast<std::uint8_t*>(face.face.bytes.data());
    config.FontDataSize = static_cast<int>(face.face.bytes.size());
    // 1.86 copies data the atlas does not own; marked owned, it is taken as it is, and
    // the entry is then told the truth. The embedded bytes live as long as the process,
    // so every size shares one copy.
    config.FontDataOwnedByAtlas = true;
    config.SizePixels = static_cast<float>(pixels_for(em, face.pixels_per_em));
    config.GlyphRanges = ranges;
    config.MergeMode = font != nullptr;
    std::snprintf(config.Name, sizeof config.Name, "%s %g", face.face.name.c_str(), em);
    ImFont* added = atlas_.AddFont(&config);
    atlas_.ConfigData.back().FontDataOwnedByAtlas = false;
    font = font ? font : added;
  }
  return font;
}

bool FontCache::has_queued() const {
  return !wanted_.empty() ||
         std::ranges::any_of(families_, [](const Family& f) { return !f.queued.empty(); });
}

bool FontCache::bake_queued() {
  bool changed = take_wanted();
  for (auto& family : families_) {
    for (auto& pending : family.queued) {
      // The ranges' buffer moves with the vector, so the atlas's pointer stays good.
      std::vector<ImWchar> ranges = glyph_ranges_with(pending.extra);
      ImFont* font = add_to_atlas(family, pending.em, ranges.data());
      family.baked.push_back({pending.pixels, font, std::move(pending.extra), std::move(ranges)});
      changed = true;
    }
    family.queued.clear();
  }
  if (changed) {
    atlas_.Build();
    for (ImFont* font : atlas_.Fonts) {
      key_replacement_as_fallback(*font);
    }
  }
  return changed;
}

}  // namespace quorvanet::gui
