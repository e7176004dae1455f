#pragma once

// Named faces and the families built from them: each family is an ordered fallback
// list of face names (a glyph missing from one face comes from the next).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvanet::gui {

struct FontFace {
  std::string name;
  std::span<const std::uint8_t> bytes;  // static: embedded in the executable
};

struct FontFamily {
  std::string name;
  std::vector<std::string> faces;
};

struct FontDefinitions {
  std::vector<FontFace> faces;
  std::vector<FontFamily> families;
  std::vector<std::string> proportional;  // the toolkit's standard family
};

// Adds a face under a name, replacing a face of the same name.
void add_font(FontDefinitions& definitions, std::string_view name,
              std::span<const std::uint8_t> bytes);

const FontFace* find_face(const FontDefinitions& definitions, std::string_view name);

// The toolkit's own definitions before ours: its proportional family is DejaVu Sans,
// Symbola (an emoji face) and Droid Sans Fallback.
FontDefinitions toolkit_font_definitions();

// The client's ten faces, its six families in font_families() order and the standard
// proportional family, over the toolkit's defaults.
FontDefinitions client_font_definitions();

}  // namespace quorvanet::gui
