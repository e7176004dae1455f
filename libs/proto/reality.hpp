#pragma once

// REALITY authentication: the client proves knowledge of the node's X25519 key and
// a short id inside the ClientHello's session id; the node proves itself with a
// certificate whose signature is an HMAC under the same shared key.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.hpp"
#include "proto/crypto/secret.hpp"
#include "proto/error.hpp"
#include "proto/reality_config.hpp"
#include "proto/tls/client_hello.hpp"

namespace qn::proto {

struct RealityHello {
  Bytes record;                             // the ClientHello in one TLS record, ready to send
  std::array<std::uint8_t, 32> session_id;  // the sealed id inside it
  SecretArray<32> auth_key;                 // needed again by verify_reality_certificate
};

struct ServerHelloInfo {
  std::array<std::uint8_t, 32> server_share;  // the node's X25519 key share
  std::uint16_t cipher_suite = 0;             // as sent, not yet checked
};

// `random` and `secret` come from the caller's random source, `unix_time` from its
// clock. Fails with Crypto: an all-zero X25519 value with the node's key, or an
// AEAD failure.
ProtoResult<RealityHello> reality_client_hello(const RealityConfig& config,
                                               const HelloRandom& random,
                                               std::span<const std::uint8_t, 32> secret,
                                               std::uint32_t unix_time);

// True when `data` (everything received so far) starts with handshake records of
// which one, complete, is a ServerHello.
bool find_server_hello(ByteSpan data);

// The ServerHello's suite and x25519 key share; no value when the records are not
// handshake records, incomplete, or no key_share carries a 32-byte x25519 key.
std::optional<ServerHelloInfo> parse_server_hello(ByteSpan data);

// The ServerHello handshake message (4-byte header included) inside `data`, for
// the transcript; empty when there is none.
ByteSpan server_hello_message(ByteSpan data);

// Checks the first certificate of a Certificate message (without its 4-byte
// header): its signature must be HMAC-SHA512 under `auth_key` of its Ed25519 key.
bool verify_reality_certificate(ByteSpan certificate, std::span<const std::uint8_t, 32> auth_key);

}  // namespace qn::proto
