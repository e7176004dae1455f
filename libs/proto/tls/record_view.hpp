#pragma once

// TLS record framing (RFC 8446 section 5.1) inside a receive buffer: every field
// is read only after the buffer was checked to hold it.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytes.hpp"

namespace qn::proto {

inline constexpr std::size_t kRecordHeaderLen = 5;
inline constexpr std::size_t kMaxRecordPlaintext = 16384;
inline constexpr std::uint16_t kLegacyRecordVersion = 0x0303;
inline constexpr std::uint8_t kContentAlert = 21;
inline constexpr std::uint8_t kContentHandshake = 22;
inline constexpr std::uint8_t kContentApplicationData = 23;
// Handshake message types (RFC 8446 section 4), the first byte of a handshake body.
inline constexpr std::uint8_t kHandshakeClientHello = 1;
inline constexpr std::uint8_t kHandshakeServerHello = 2;

// The header at the start of a buffer; the body need not have arrived yet.
struct RecordHeader {
  std::uint8_t type = 0;
  std::uint16_t legacy_version = 0;
  std::uint16_t body_len = 0;

  // None while the buffer holds fewer than 5 bytes.
  static std::optional<RecordHeader> parse(ByteSpan buf) {
    if (buf.size() < kRecordHeaderLen) {
      return std::nullopt;
    }
    return RecordHeader{buf[0], load_be16(&buf[1]), load_be16(&buf[3])};
  }
  std::size_t record_len() const { return kRecordHeaderLen + body_len; }
};

// One whole record at the start of a buffer.
class RecordView {
 public:
  // None while the buffer holds less than the header and the body it announces.
  static std::optional<RecordView> complete(ByteSpan buf) {
    const auto header = RecordHeader::parse(buf);
    if (!header || buf.size() < header->record_len()) {
      return std::nullopt;
    }
    return RecordView(buf.first(header->record_len()));
  }

  std::uint8_t type() const { return r_[0]; }
  std::uint16_t legacy_version() const { return load_be16(&r_[1]); }
  ByteSpan header() const { return r_.first(kRecordHeaderLen); }
  ByteSpan body() const { return r_.subspan(kRecordHeaderLen); }
  // Header and body.
  std::size_t size() const { return r_.size(); }

 private:
  explicit RecordView(ByteSpan r) : r_(r) {}
  ByteSpan r_;
};

}  // namespace qn::proto
