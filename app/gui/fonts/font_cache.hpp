#pragma once

// Families baked into the toolkit's atlas on demand, one ImFont per family and baked
// pixel size. Fonts are only ever added, never cleared, so ImFont handles stay valid.

#include <imgui.h>

#include <cstddef>
#include <span>
#include <vector>

#include "gui/fonts/font_definitions.hpp"

namespace quorvanet::gui {

// A font at one em size: the ImFont and the pixel size to draw it at. A size not baked
// yet is served by the family's nearest baked ImFont, scaled.
struct FontId {
  ImFont* font = nullptr;
  float size = 0;  // ImGui's font size in pixels: the baked size this em size needs

  float scale() const { return size / font->FontSize; }
  float ascent() const { return font->Ascent * scale(); }
  float height() const { return (font->Ascent - font->Descent) * scale(); }
  bool exact() const { return size == font->FontSize; }
};

class FontCache {
 public:
  // Resolves each family's faces in `definitions`; the atlas outlives the cache.
  FontCache(ImFontAtlas& atlas, const FontDefinitions& definitions);

  // The font of family `family` (an index into the definitions' families) at `em`.
  // A miss is queued for the next bake_queued().
  FontId font(std::size_t family, float em);
  // Asks for the size to be baked by the next bake_queued(), unless it is baked.
  void queue(std::size_t family, float em);

  // Bakes every queued size in one atlas build. True when the atlas changed, so the
  // texture must be uploaded again. Never call between NewFrame and Render.
  bool bake_queued();
  bool has_queued() const;

 private:
  struct Face {
    FontFace face;
    float pixels_per_em;
  };
  struct Baked {
    int pixels;
    ImFont* font;
  };
  struct Pending {
    int pixels;
    float em;
  };
  struct Family {
    std::vector<Face> faces;
    std::vector<Baked> baked;
    std::vector<Pending> queued;
  };

  int baked_pixels(const Family& family, float em) const;
  ImFont* add_to_atlas(const Family& family, float em);

  ImFontAtlas& atlas_;
  std::vector<Family> families_;
};

}  // namespace quorvanet::gui
