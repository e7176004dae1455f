#pragma once

// The P-256 key share a Firefox-like ClientHello carries next to its X25519 share.
// Its secret scalar is never used for key agreement.

#include <array>
#include <cstdint>

#include "base/bytes.hpp"

namespace qn::proto {

using P256Point = std::array<std::uint8_t, 65>;

// Scalar = SHA-256(seed | "p256-fingerprint") mod n (0 becomes 1); the result is
// scalar * G, uncompressed (SEC 1: 0x04, X, Y). The same seed gives the same point.
P256Point p256_key_share(ByteSpan seed);

}  // namespace qn::proto
