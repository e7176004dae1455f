#pragma once

// The TLS 1.3 ClientHello in the shape of one of five browsers. Everything that
// varies between connections (GREASE values, Chrome's extension order, ECH GREASE,
// the P-256 share, the profile behind Random) follows from the 32-byte random, so
// the same inputs always give the same bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "proto/tls/fingerprint.hpp"

namespace qn::proto {

// The x25519 named group of the key_share and supported_groups extensions.
inline constexpr std::uint16_t kGroupX25519 = 0x001D;

using HelloRandom = std::array<std::uint8_t, 32>;

// The whole handshake message (4-byte header included, no record header). Without
// `alpn` the list is "h2", "http/1.1". Callers keep the server name at most 253
// bytes, so no length field can overflow.
Bytes build_client_hello(Fingerprint fingerprint, const HelloRandom& random, ByteSpan session_id,
                         std::string_view server_name, std::span<const std::uint8_t, 32> public_key,
                         const std::optional<std::vector<std::string>>& alpn = std::nullopt);

// SHA-256(seed | label | c) for c = 0, 1, ... (one byte), joined and cut to n bytes.
Bytes seeded_bytes(ByteSpan seed, std::string_view label, std::size_t n);

// One TLS record (type 22, legacy version 0x0301) carrying `message`.
Bytes client_hello_record(ByteSpan message);

// The writers the message is made of. Lists carry their RFC 8446 length prefixes;
// the *_extension writers give whole extensions (type, length, data).
Bytes alpn_list(std::span<const std::string> names);
Bytes u16_list(std::span<const std::uint16_t> values);  // 2-byte length
Bytes u16_values(std::span<const std::uint16_t> values);
Bytes u8_length_list(std::span<const std::uint16_t> values);  // 1-byte length
Bytes server_name_extension(std::string_view name);
// Two entries, each group, 2-byte key length, key.
Bytes key_share_extension(std::uint16_t group1, ByteSpan key1, std::uint16_t group2, ByteSpan key2);
Bytes compress_certificate_extension(std::uint16_t algorithm);
Bytes application_settings_extension();
Bytes ech_grease_extension(const HelloRandom& random, std::uint16_t aead_id,
                           std::size_t payload_len);

}  // namespace qn::proto
