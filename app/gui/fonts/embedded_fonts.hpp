#pragma once

// Font files built into the executable by qn_embed (app/CMakeLists.txt).

#include <span>

#include "resources/embedded.hpp"

namespace quorvanet::gui {

// The ten faces under their names: jakarta400..800, manrope400..800, jbmono400, jbmono700.
std::span<const resources::Embedded> client_font_files();
// The toolkit's default faces in fallback order: "dejavu-sans", "symbola" (symbols
// and emoji), "droid-fallback" (CJK and other scripts).
std::span<const resources::Embedded> toolkit_font_files();

}  // namespace quorvanet::gui
