/*
 * Builds the tables that say which faces exist and in what order each family tries them.
 * client_font_definitions() starts from the toolkit's definitions, registers the client's faces
 * beside them, then composes the families. Families hold face names only, which find_face()
 * resolves later, so a name must also have been added as a face.
 */
#include "gui/fonts/font_definitions.hpp"

#include <algorithm>
#include <cassert>

#include "gui/fonts/embedded_fonts.hpp"
#include "gui/fonts/font_family.hpp"

namespace quorvanet::gui {

namespace {

std::vector<std::string> with_defaults(std::vector<std::string> faces,
                                       const std::vector<std::string>& defaults) {
  faces.insert(faces.end(), defaults.begin(), defaults.end());
  return faces;
}

}  // namespace

void add_font(FontDefinitions& definitions, std::string_view name,
              std::span<const std::uint8_t> bytes) {
  auto same = std::ranges::find(definitions.faces, name, &FontFace::name);
  if (same != definitions.faces.end()) {
    same->bytes = bytes;
    return;
  }
  definitions.faces.push_back({std::string(name), bytes});
}

// Null when no face has the name. The pointer goes into definitions.faces, so a later add_font()
// that appends can invalidate it.
const FontFace* find_face(const FontDefinitions& definitions, std::string_view name) {
  auto face = std::ranges::find(definitions.faces, name, &FontFace::name);
  return face == definitions.faces.end() ? nullptr : &*face;
}

FontDefinitions toolkit_font_definitions() {
  FontDefinitions definitions;
  for (const auto& file : toolkit_font_files()) {
    add_font(definitions, file.name, file.bytes);
    definitions.proportional.emplace_back(file.name);
  }
  return definitions;
}

FontDefinitions client_font_definitions() {
  FontDefinitions definitions = toolkit_font_definitions();
  // Copied now, because the proportional list is replaced below and still has to end with these
  // faces.
  const std::vector<std::string> defaults = definitions.proportional;
  for (const auto& file : client_font_files()) {
    add_font(definitions, file.name, file.bytes);
  }
  // Jakarta, then Manrope of the same weight, then the JetBrains Mono nearest in weight.
  struct Jk {
    const char* weight;
    const char* mono;
  };
  for (const Jk jk : {Jk{"400", "jbmono400"}, Jk{"600", "jbmono400"}, Jk{"700", "jbmono700"},
                      Jk{"800", "jbmono700"}}) {
    const std::string w = jk.weight;
    // Weight 600 gives jk600: jakarta600, manrope600, jbmono400, then the toolkit's faces.
    definitions.families.push_back(
        {"jk" + w, with_defaults({"jakarta" + w, "manrope" + w, jk.mono}, defaults)});
  }
  for (const std::string w : {"400", "700"}) {
    definitions.families.push_back(
        {"mono" + w, with_defaults({"jbmono" + w, "manrope" + w}, defaults)});
  }
  definitions.proportional = with_defaults({"jakarta600", "manrope600"}, defaults);
  // Family values index this list, so its order must match font_families().
  assert(std::ranges::equal(definitions.families, font_families(), {}, &FontFamily::name));
  return definitions;
}

}  // namespace quorvanet::gui
