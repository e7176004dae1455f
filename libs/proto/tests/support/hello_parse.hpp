#pragma once

// A strict reader of ClientHello messages for tests: every length field must
// match, so a wrong length in the builder fails here.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.hpp"

namespace qn::proto::test {

struct HelloExtension {
  std::uint16_t type = 0;
  Bytes data;
};

struct ParsedHello {
  std::size_t body_len = 0;  // after the 4-byte handshake header
  Bytes random;
  Bytes session_id;
  std::vector<std::uint16_t> ciphers;
  std::vector<HelloExtension> extensions;

  std::vector<std::uint16_t> types() const;
  const HelloExtension* find(std::uint16_t type) const;
  // The body length without a padding extension, if the hello carries one.
  std::size_t unpadded_len() const;
};

std::optional<ParsedHello> parse_client_hello(ByteSpan message);

bool is_grease(std::uint16_t v);

}  // namespace qn::proto::test
