/*
 * Seals and opens one TLS 1.3 record at a time, keeping no state between calls. Both directions
 * build the nonce from the IV and the caller's sequence number and authenticate the 5-byte header
 * with the body. A record therefore opens only with the same key, IV, number and header it was
 * sealed with.
 */
#include "proto/tls/record.hpp"

#include <algorithm>
#include <cassert>

namespace qn::proto {
namespace {

// RFC 8446 section 5.3: the sequence number, big-endian and left-padded to the IV
// length, XORed into the IV.
Nonce record_nonce(const Nonce& iv, std::uint64_t seq) {
  // Only the last eight bytes change: for seq 0x0102 the last is XORed with 0x02 and the one
  // before it with 0x01.
  Nonce n = iv;
  for (std::size_t i = 0; i < 8; ++i) {
    n[kNonceLen - 1 - i] ^= static_cast<std::uint8_t>(seq >> (8 * i));
  }
  return n;
}

}  // namespace

std::expected<void, RecordError> seal_record(ByteSpan plaintext, std::uint8_t content_type,
                                             AeadKey& key, const Nonce& iv, std::uint64_t seq,
                                             std::span<std::uint8_t> out) {
  assert(plaintext.size() <= kMaxRecordPlaintext && "callers split larger writes");
  assert(out.size() == sealed_record_len(plaintext.size()));
  out[0] = kContentApplicationData;
  out[1] = 0x03;
  out[2] = 0x03;
  // The length covers the type byte and tag: 5 plaintext bytes give 5 + 1 + 16 = 22. The header
  // must be complete before sealing, which authenticates it.
  store_be16(&out[3], static_cast<std::uint16_t>(plaintext.size() + 1 + kTagLen));
  const ByteSpan header = out.first(kRecordHeaderLen);
  if (!key.seal_into(record_nonce(iv, seq), header, {plaintext, ByteSpan(&content_type, 1)},
                     out.subspan(kRecordHeaderLen))) {
    return std::unexpected(RecordError::Seal);
  }
  return {};
}

std::expected<OpenedRecord, RecordError> open_record(AeadKey& key, ByteSpan body, const Nonce& iv,
                                                     std::uint64_t seq, ByteSpan header,
                                                     std::span<std::uint8_t> out) {
  assert(header.size() == kRecordHeaderLen);
  if (body.size() < kTagLen) {
    return std::unexpected(RecordError::CiphertextTooShort);
  }
  const std::size_t len = body.size() - kTagLen;
  assert(out.size() >= len && "the caller sizes the output");
  const auto plain = out.first(len);
  if (!key.open_into(record_nonce(iv, seq), header, body, plain)) {
    return std::unexpected(RecordError::Open);
  }
  if (len == 0) {
    return std::unexpected(RecordError::EmptyPlaintext);
  }
  // RFC 8446 section 5.4: padding is zeros after the type byte, which is never zero.
  std::size_t end = len;
  // For 'h', 'i', 23, 0, 0 the scan stops at end = 3, leaving type 23 and two content bytes. Zeros
  // inside the content survive, as the type byte stops the scan.
  while (end > 0 && plain[end - 1] == 0) {
    --end;
  }
  if (end == 0) {
    return std::unexpected(RecordError::NoContentType);
  }
  return OpenedRecord{plain.first(end - 1), plain[end - 1]};
}

}  // namespace qn::proto
