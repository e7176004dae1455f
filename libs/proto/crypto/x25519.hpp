#pragma once

// X25519 key agreement (RFC 7748).

#include <array>
#include <cstdint>
#include <span>

#include "proto/crypto/secret.hpp"
#include "proto/error.hpp"

namespace qn::proto {

using X25519Key = std::array<std::uint8_t, 32>;
using X25519Secret = SecretArray<32>;

// X25519 of the clamped secret and the base point u = 9.
X25519Key x25519_public_key(std::span<const std::uint8_t, 32> secret);

// X25519 of the clamped secret and the peer's u-coordinate. An all-zero result (a
// low-order peer point, RFC 7748 section 6.1) would make the secret public, so it
// fails with Crypto("x25519 shared secret is zero").
ProtoResult<X25519Secret> x25519_shared(std::span<const std::uint8_t, 32> secret,
                                        std::span<const std::uint8_t, 32> peer);

}  // namespace qn::proto
