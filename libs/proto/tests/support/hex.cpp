/*
 * Converts between hex text and bytes for test vectors and joins byte strings.
 */
#include "hex.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"

namespace qn::proto::test {

Bytes hex(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != '\n') {
      digits.push_back(c);
    }
  }
  auto b = decode_hex(digits);
  if (!b) {
    // Records the failure without stopping the test, which goes on with empty bytes.
    ADD_FAILURE() << "bad hex literal: " << text;
    return {};
  }
  return *b;
}

std::string to_hex(ByteSpan bytes) { return encode_hex(bytes); }

Bytes cat(std::initializer_list<ByteSpan> parts) {
  Bytes out;
  for (auto p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

}  // namespace qn::proto::test
