#pragma once

// Protection of single TLS 1.3 records (RFC 8446 section 5.2). Sequence numbers,
// buffers and sockets belong to the caller; nothing here allocates.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "base/bytes.hpp"
#include "proto/crypto/aead.hpp"
#include "proto/error.hpp"
#include "proto/tls/record_view.hpp"

namespace qn::proto {

// Header, protected body and tag of a record carrying `plaintext_len` bytes.
constexpr std::size_t sealed_record_len(std::size_t plaintext_len) {
  return kRecordHeaderLen + plaintext_len + 1 + kTagLen;
}

// Writes the whole record (header 0x17 0x03 0x03 and length, then the sealed
// plaintext and inner content type, no padding) into `out`, which holds exactly
// sealed_record_len(plaintext.size()) bytes. `plaintext` is at most 16 384 bytes.
std::expected<void, RecordError> seal_record(ByteSpan plaintext, std::uint8_t content_type,
                                             AeadKey& key, const Nonce& iv, std::uint64_t seq,
                                             std::span<std::uint8_t> out);

struct OpenedRecord {
  ByteSpan content;  // inside the caller's output buffer; padding and type removed
  std::uint8_t content_type = 0;
};

// Opens a protected `body` whose 5 header bytes are `header`, decrypting into `out`
// (at least body.size() - 16 bytes; it may be the body's own memory). Checks in this
// order: body length, tag, empty plaintext, a non-zero type byte before the padding.
std::expected<OpenedRecord, RecordError> open_record(AeadKey& key, ByteSpan body, const Nonce& iv,
                                                     std::uint64_t seq, ByteSpan header,
                                                     std::span<std::uint8_t> out);

}  // namespace qn::proto
