#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace qn::proto::test {

// Hex digits with optional spaces; a malformed literal fails the test at once.
Bytes hex(std::string_view text);
std::string to_hex(ByteSpan bytes);
// The parts back to back.
Bytes cat(std::initializer_list<ByteSpan> parts);

}  // namespace qn::proto::test
