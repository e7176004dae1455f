#pragma once

// Hashes, HMAC (RFC 2104) and HKDF (RFC 5869) over SHA-2.

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.hpp"
#include "proto/crypto/secret.hpp"

namespace qn::proto {

enum class HashKind : std::uint8_t { Sha256 = 0, Sha384 = 1 };

// HashLen: 32 or 48.
std::size_t hash_len(HashKind kind);

Bytes digest(HashKind kind, ByteSpan message);

// An empty key gives the same value as HashLen zero bytes (both pad to a zero block).
SecretBytes hmac(HashKind kind, ByteSpan key, ByteSpan message);
std::array<std::uint8_t, 64> hmac_sha512(ByteSpan key, ByteSpan message);

// An empty salt gives the same value as HashLen zero bytes.
SecretBytes hkdf_extract(HashKind kind, ByteSpan salt, ByteSpan ikm);
// Exactly `length` bytes; the one-byte block counter limits it to 255 * HashLen.
SecretBytes hkdf_expand(HashKind kind, ByteSpan prk, ByteSpan info, std::size_t length);

}  // namespace qn::proto
