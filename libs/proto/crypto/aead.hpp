#pragma once

// AES-GCM (NIST SP 800-38D) with a 12-byte nonce and a 16-byte tag.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>

#include "base/bytes.hpp"
#include "proto/crypto/openssl.hpp"
#include "proto/error.hpp"

namespace qn::proto {

inline constexpr std::size_t kNonceLen = 12;
inline constexpr std::size_t kTagLen = 16;
using Nonce = std::array<std::uint8_t, kNonceLen>;

// An expanded key. The cipher contexts are keyed once here; each seal or open only
// sets the nonce, which keeps the per-record cost to the cipher itself. Sealing and
// opening change those contexts, so one key serves one thread at a time (each
// direction of a connection owns its own key).
class AeadKey {
 public:
  enum class Kind { Aes128Gcm, Aes256Gcm };

  // 16 bytes give AES-128-GCM, 32 bytes AES-256-GCM; any other length is rejected.
  static std::expected<AeadKey, AeadError> create(ByteSpan raw);

  Kind kind() const { return kind_; }

  // Ciphertext followed by the tag.
  std::expected<Bytes, AeadError> seal(const Nonce& nonce, ByteSpan aad, ByteSpan plaintext);
  // The plaintext, or Open when the tag does not match.
  std::expected<Bytes, AeadError> open(const Nonce& nonce, ByteSpan aad, ByteSpan ciphertext);

  // Encrypts the concatenation of `parts` into `out`, which holds exactly their total
  // length plus the tag. `out` may start where the first part starts.
  std::expected<void, AeadError> seal_into(const Nonce& nonce, ByteSpan aad,
                                           std::initializer_list<ByteSpan> parts,
                                           std::span<std::uint8_t> out);
  // Decrypts `ciphertext` (tag last) into `out`, which holds exactly the ciphertext's
  // length less the tag and may be the ciphertext's own memory. On a wrong tag `out`
  // is zeroed and Open returned.
  std::expected<void, AeadError> open_into(const Nonce& nonce, ByteSpan aad, ByteSpan ciphertext,
                                           std::span<std::uint8_t> out);

 private:
  AeadKey(Kind kind, ossl::CipherCtx seal, ossl::CipherCtx open)
      : kind_(kind), seal_(std::move(seal)), open_(std::move(open)) {}

  Kind kind_;
  ossl::CipherCtx seal_;  // keyed for encryption; freeing it wipes the key schedule
  ossl::CipherCtx open_;  // keyed for decryption
};

// A one-shot seal with a raw key: AeadKey::create, then seal. The expanded key is
// gone when it returns.
std::expected<Bytes, AeadError> aead_seal(ByteSpan key, const Nonce& nonce, ByteSpan plaintext,
                                          ByteSpan aad);

}  // namespace qn::proto
