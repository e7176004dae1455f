#pragma once

// The TLS 1.3 key schedule (RFC 8446 section 7.1) for the two suites the client
// offers, without PSK, early data, resumption or key update.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytes.hpp"
#include "proto/crypto/aead.hpp"
#include "proto/crypto/hash.hpp"
#include "proto/crypto/secret.hpp"
#include "proto/error.hpp"

namespace qn::proto {

inline constexpr std::uint16_t kTlsAes128GcmSha256 = 0x1301;
inline constexpr std::uint16_t kTlsAes256GcmSha384 = 0x1302;

struct TrafficKeys {
  SecretBytes key;  // key_len bytes
  Nonce iv;
};

struct HandshakeKeys {
  SecretBytes handshake_secret;       // HashLen
  SecretBytes client_key;             // key_len
  SecretBytes server_key;             // key_len
  SecretBytes client_traffic_secret;  // client handshake traffic secret, HashLen
  Nonce client_iv;
  Nonce server_iv;
};

struct ApplicationKeys {
  SecretBytes client_key;
  SecretBytes server_key;
  Nonce client_iv;
  Nonce server_iv;
};

struct KeySchedule {
  std::size_t key_len = 16;
  std::uint16_t suite = kTlsAes128GcmSha256;
  HashKind hash = HashKind::Sha256;

  // 0x1301 or 0x1302; any other suite is UnsupportedCipher.
  static ProtoResult<KeySchedule> for_suite(std::uint16_t suite);

  // `transcript_hash` covers ClientHello and ServerHello. The server handshake
  // traffic secret is derived on the way and dropped.
  HandshakeKeys derive_handshake(ByteSpan shared_secret, ByteSpan transcript_hash) const;
  HandshakeKeys handshake_keys(ByteSpan shared_secret, ByteSpan transcript) const;

  // `transcript_hash` covers everything through the server Finished.
  ApplicationKeys derive_application(ByteSpan handshake_secret, ByteSpan transcript_hash) const;
  ApplicationKeys application_keys(ByteSpan handshake_secret, ByteSpan transcript) const;

  // Finished verify data (RFC 8446 section 4.4.4) under `traffic_secret`.
  SecretBytes derive_finished(ByteSpan traffic_secret, ByteSpan transcript_hash) const;
  SecretBytes finished_verify_data(ByteSpan traffic_secret, ByteSpan transcript) const;
};

// HKDF-Expand-Label (RFC 8446 section 7.1); `label` without the "tls13 " prefix.
// Labels and contexts are short, so their one-byte lengths never overflow.
SecretBytes hkdf_expand_label(const KeySchedule& ks, ByteSpan secret, std::string_view label,
                              ByteSpan context, std::size_t length);

// The next stage's secret: Extract(Derive-Secret(secret, "derived", ""), zeros).
SecretBytes derive_secret(const KeySchedule& ks, ByteSpan secret);

// Record key and IV of a traffic secret (RFC 8446 section 7.3).
TrafficKeys traffic_keys(const KeySchedule& ks, ByteSpan traffic_secret);

}  // namespace qn::proto
