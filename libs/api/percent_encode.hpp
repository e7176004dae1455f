#pragma once

#include <string>
#include <string_view>

namespace qn::api {

// A query value: letters, digits and "-._~" stay; every other byte of the UTF-8 text
// becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

}  // namespace qn::api
