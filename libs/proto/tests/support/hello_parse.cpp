/*
 * Parses a ClientHello by nested length blocks and offers lookups on the result. Parsing gives
 * either a complete ParsedHello or nullopt, with no partial result.
 */
#include "hello_parse.hpp"

namespace qn::proto::test {

std::vector<std::uint16_t> ParsedHello::types() const {
  std::vector<std::uint16_t> out;
  for (const auto& e : extensions) {
    out.push_back(e.type);
  }
  return out;
}

// Returns the first match if a type is repeated. The pointer goes into extensions and lasts only
// while that vector is unchanged.
const HelloExtension* ParsedHello::find(std::uint16_t type) const {
  for (const auto& e : extensions) {
    if (e.type == type) {
      return &e;
    }
  }
  return nullptr;
}

std::size_t ParsedHello::unpadded_len() const {
  if (const auto* pad = find(0x0015)) {
    // The 4 is the extension's own type and length fields: a 508-byte body with 100 bytes of
    // padding data gives 404.
    return body_len - 4 - pad->data.size();
  }
  return body_len;
}

std::optional<ParsedHello> parse_client_hello(ByteSpan message) {
  ByteReader r(message);
  if (r.u8().value_or(0) != 0x01) {
    return std::nullopt;
  }
  auto body = r.block(3);
  if (!body || !r.expect_end()) {
    return std::nullopt;
  }
  ParsedHello h;
  h.body_len = body->remaining();
  if (body->u16().value_or(0) != 0x0303) {
    return std::nullopt;
  }
  auto random = body->bytes(32);
  auto sid = body->block(1);
  auto suites = body->block(2);
  auto compression = body->block(1);
  auto exts = body->block(2);
  // The extensions block is required, and nothing may follow it.
  if (!random || !sid || !suites || !compression || !exts || !body->expect_end()) {
    return std::nullopt;
  }
  h.random.assign(random->begin(), random->end());
  h.session_id.assign(sid->rest().begin(), sid->rest().end());
  while (!suites->empty()) {
    auto s = suites->u16();
    // An odd-length suite list ends up here with one byte left.
    if (!s) {
      return std::nullopt;
    }
    h.ciphers.push_back(*s);
  }
  if (compression->rest().size() != 1 || compression->rest()[0] != 0) {
    return std::nullopt;
  }
  while (!exts->empty()) {
    auto type = exts->u16();
    auto data = exts->block(2);
    if (!type || !data) {
      return std::nullopt;
    }
    h.extensions.push_back({*type, Bytes(data->rest().begin(), data->rest().end())});
  }
  return h;
}

// Both bytes must be equal and end in A: 0x1A1A passes, 0x1A2A fails the second test.
bool is_grease(std::uint16_t v) { return (v & 0x0F0F) == 0x0A0A && (v >> 12) == ((v >> 4) & 0xF); }

}  // namespace qn::proto::test
