#pragma once

// gzip bodies for the tests, made with zlib's own deflater.

#include <string>
#include <string_view>

namespace qn::backend::testing {

// One gzip member holding `content`.
std::string gzip(std::string_view content);

}  // namespace qn::backend::testing
