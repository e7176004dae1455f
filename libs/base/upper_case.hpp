#pragma once

// Full Unicode upper-casing of a UTF-8 text ("ß" becomes "SS"), the counterpart of
// `to_lower` in text.hpp.

#include <string>
#include <string_view>

namespace qn {

std::string to_upper(std::string_view text);

}  // namespace qn
