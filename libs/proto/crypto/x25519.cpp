/*
 * Derives X25519 public keys and shared secrets through libcrypto's raw-key calls. Both functions
 * clamp the caller's secret by way of private_key, and x25519_shared then combines it with the
 * peer's key. A failed derivation is returned as a ProtoError, while failures in the setup calls
 * end the process.
 */
#include "proto/crypto/x25519.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "proto/crypto/openssl.hpp"

namespace qn::proto {
namespace {

constexpr const char* kZeroShared = "x25519 shared secret is zero";

// RFC 7748 section 5: clear the low three bits and the top bit, set bit 254.
ossl::PKey private_key(std::span<const std::uint8_t, 32> secret) {
  // The clamping works on a copy that wipes itself on return; the caller's bytes stay unchanged.
  X25519Secret clamped;
  std::copy(secret.begin(), secret.end(), clamped.begin());
  clamped[0] &= 0xF8;
  // The scalar is little-endian, so byte 31 holds the top bits. 0xFF becomes 0x3F and then 0x7F;
  // 0x00 becomes 0x40.
  clamped[31] &= 0x3F;
  clamped[31] |= 0x40;
  return ossl::PKey(ossl::checked(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, clamped.data(), clamped.size()),
      "EVP_PKEY_new_raw_private_key"));
}

}  // namespace

X25519Key x25519_public_key(std::span<const std::uint8_t, 32> secret) {
  const auto key = private_key(secret);
  X25519Key out;
  // Passed in as the buffer's capacity and set by the call to the length written, hence the second
  // comparison below.
  std::size_t len = out.size();
  ossl::check(EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) == 1 && len == out.size(),
              "EVP_PKEY_get_raw_public_key");
  return out;
}

ProtoResult<X25519Secret> x25519_shared(std::span<const std::uint8_t, 32> secret,
                                        std::span<const std::uint8_t, 32> peer) {
  const auto key = private_key(secret);
  const ossl::PKey peer_key(
      ossl::checked(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()),
                    "EVP_PKEY_new_raw_public_key"));
  const ossl::PKeyCtx ctx(ossl::checked(EVP_PKEY_CTX_new(key.get(), nullptr), "EVP_PKEY_CTX_new"));
  ossl::check(EVP_PKEY_derive_init(ctx.get()) == 1 &&
                  EVP_PKEY_derive_set_peer(ctx.get(), peer_key.get()) == 1,
              "EVP_PKEY_derive_set_peer");
  X25519Secret out;
  std::size_t len = out.size();
  // libcrypto refuses exactly the all-zero result; every other input derives.
  if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != out.size()) {
    return std::unexpected(ProtoError{proto_error::Crypto{kZeroShared}});
  }
  return out;
}

}  // namespace qn::proto
