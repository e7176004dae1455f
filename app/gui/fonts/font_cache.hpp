#pragma once

// Families baked into the toolkit's atlas on demand, one ImFont per family and baked
// pixel size, each with the fixed glyph ranges and the code points its text has met.
// Fonts are only ever added, never cleared, so ImFont handles stay valid.

#include <imgui.h>

#include <cstddef>
#include <span>
#include <vector>

#include "gui/fonts/font_definitions.hpp"

namespace quorvanet::gui {

// A font at one em size: the ImFont and the size to draw it at. Sizes are baked in
// device pixels (the em size × the display scale) and drawn in points. A size not
// baked yet is served by the family's nearest baked ImFont, scaled.
struct FontId {
  ImFont* font = nullptr;
  float size = 0;  // ImGui's font size in points: `pixels` over the display scale
  int pixels = 0;  // the baked size this em size needs, in device pixels

  float scale() const { return size / font->FontSize; }
  float ascent() const { return font->Ascent * scale(); }
  float height() const { return (font->Ascent - font->Descent) * scale(); }
  bool exact() const { return static_cast<float>(pixels) == font->FontSize; }
};

class FontCache {
 public:
  // Resolves each family's faces in `definitions`; the atlas outlives the cache.
  FontCache(ImFontAtlas& atlas, const FontDefinitions& definitions);

  // The font of family `family` (an index into the definitions' families) at `em`
  // points, at the display scale of the moment. A miss is queued for the next
  // bake_queued().
  FontId font(std::size_t family, float em);
  // Asks for the size to be baked by the next bake_queued(), unless it is baked.
  void queue(std::size_t family, float em);
  // The pixel size `em` bakes at is baked from `em`, whichever em of that pixel size
  // asks for it first: the faces after the first one take their pixel size from the
  // em, which two ems of one pixel size do not share.
  void bake_from(std::size_t family, float em);
  // Text in `font` (of `family`, as font() gave it) shows `c`: a code point the font
  // lacks is baked into it by the next bake_queued(), from the first of the family's
  // faces that has it. One that no face has is asked for once.
  void want_glyph(std::size_t family, const FontId& font, ImWchar c);

  // Bakes every queued size and wanted code point in one atlas build. True when the
  // atlas changed, so the texture must be uploaded again. Never call between NewFrame
  // and Render.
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
    std::vector<ImWchar> extra;   // sorted: code points met past the fixed ranges
    std::vector<ImWchar> ranges;  // the fixed ones and `extra`; the atlas points into it
  };
  struct Pending {
    int pixels;
    float em;  // in device pixels
    std::vector<ImWchar> extra;
  };
  struct Wanted {
    std::size_t family;
    int pixels;
    ImWchar c;
    bool operator==(const Wanted&) const = default;
  };
  struct Family {
    std::vector<Face> faces;
    std::vector<Baked> baked;
    std::vector<Pending> queued;
    std::vector<float> bake_ems;  // see bake_from()
  };

  // `em` points at the display scale, in device pixels.
  static float device_em(float em);
  int baked_pixels(const Family& family, float em) const;
  ImFont* add_to_atlas(const Family& family, float em, const ImWchar* ranges);
  // Moves the wanted code points into their sizes; true when a baked size grew.
  bool take_wanted();

  ImFontAtlas& atlas_;
  std::vector<Family> families_;
  std::vector<Wanted> wanted_;  // since the last bake
};

}  // namespace quorvanet::gui
