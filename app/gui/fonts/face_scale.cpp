#include "gui/fonts/face_scale.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cassert>

namespace quorvanet::gui {

float face_pixels_per_em(std::span<const std::uint8_t> face) {
  FT_Library library = nullptr;
  FT_Face loaded = nullptr;
  // Only embedded faces come here; the build makes sure they are TrueType files.
  [[maybe_unused]] FT_Error init = FT_Init_FreeType(&library);
  assert(init == 0);
  [[maybe_unused]] FT_Error open =
      FT_New_Memory_Face(library, face.data(), static_cast<FT_Long>(face.size()), 0, &loaded);
  assert(open == 0 && loaded->units_per_EM > 0);
  const float scale = static_cast<float>(loaded->ascender - loaded->descender) /
                      static_cast<float>(loaded->units_per_EM);
  FT_Done_Face(loaded);
  FT_Done_FreeType(library);
  return scale;
}

}  // namespace quorvanet::gui
