/*
 * Encrypts and authenticates data with AES-GCM through OpenSSL. A key is expanded once into two
 * contexts, one per direction, and each later call only loads a nonce into one of them. The
 * buffer-writing calls do the work, while the calls that return Bytes size a buffer and pass it
 * on. Each operation runs in a fixed order: nonce, associated data, payload, tag. Failures come
 * back as AeadError values, and opening reports a short input and a wrong tag alike.
 */
#include "proto/crypto/aead.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cassert>
#include <climits>

namespace qn::proto {
namespace {

// Loads cipher and key but no nonce, so each use has to set one first. Failures go through the
// ossl check helpers and not through AeadError.
ossl::CipherCtx keyed(const EVP_CIPHER* cipher, ByteSpan raw, bool encrypt) {
  ossl::CipherCtx ctx(ossl::checked(EVP_CIPHER_CTX_new(), "EVP_CIPHER_CTX_new"));
  // The default IV length of GCM is 12 bytes, the only one used.
  ossl::check(
      EVP_CipherInit_ex(ctx.get(), cipher, nullptr, raw.data(), nullptr, encrypt ? 1 : 0) == 1,
      "EVP_CipherInit_ex");
  return ctx;
}

bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

std::expected<AeadKey, AeadError> AeadKey::create(ByteSpan raw) {
  const EVP_CIPHER* cipher = nullptr;
  Kind kind;
  switch (raw.size()) {
    case 16:
      cipher = EVP_aes_128_gcm();
      kind = Kind::Aes128Gcm;
      break;
    case 32:
      cipher = EVP_aes_256_gcm();
      kind = Kind::Aes256Gcm;
      break;
    default:
      return std::unexpected(AeadError::bad_key_length(raw.size()));
  }
  // The direction is fixed when a context is keyed, so sealing and opening each get their own.
  return AeadKey(kind, keyed(cipher, raw, true), keyed(cipher, raw, false));
}

// A nonce must never be used twice with the same key: under GCM that exposes the relation between
// the two plaintexts and allows forged tags. Nothing here tracks nonces, so the caller has to keep
// them unique.
std::expected<void, AeadError> AeadKey::seal_into(const Nonce& nonce, ByteSpan aad,
                                                  std::initializer_list<ByteSpan> parts,
                                                  std::span<std::uint8_t> out) {
  std::size_t total = 0;
  for (const auto& p : parts) {
    total += p.size();
  }
  assert(out.size() == total + kTagLen && "the caller sizes the output");
  // OpenSSL takes lengths as int. Checking the sum covers each part too, as none is longer than
  // the total.
  if (!fits_int(total) || !fits_int(aad.size())) {
    return std::unexpected(AeadError::seal());
  }
  EVP_CIPHER_CTX* ctx = seal_.get();
  int n = 0;
  // Null cipher and key keep the loaded key schedule and replace only the nonce. The update with a
  // null output feeds the associated data, which GCM needs before any payload.
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1) {
    return std::unexpected(AeadError::seal());
  }
  std::uint8_t* at = out.data();
  for (const auto& p : parts) {
    if (p.empty()) {
      continue;
    }
    if (EVP_EncryptUpdate(ctx, at, &n, p.data(), static_cast<int>(p.size())) != 1) {
      return std::unexpected(AeadError::seal());
    }
    // GCM writes as many bytes as it reads, so parts of 5 and 11 bytes fill offsets 0 to 15 and
    // the tag goes to 16 to 31.
    at += n;
  }
  if (EVP_EncryptFinal_ex(ctx, at, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagLen, out.data() + total) != 1) {
    return std::unexpected(AeadError::seal());
  }
  return {};
}

std::expected<void, AeadError> AeadKey::open_into(const Nonce& nonce, ByteSpan aad,
                                                  ByteSpan ciphertext,
                                                  std::span<std::uint8_t> out) {
  // Input shorter than a tag is refused before the subtraction below, which would otherwise wrap
  // around. Exactly 16 bytes is a valid empty message.
  if (ciphertext.size() < kTagLen) {
    return std::unexpected(AeadError::open());
  }
  const std::size_t len = ciphertext.size() - kTagLen;
  assert(out.size() == len && "the caller sizes the output");
  if (!fits_int(len) || !fits_int(aad.size())) {
    return std::unexpected(AeadError::open());
  }
  EVP_CIPHER_CTX* ctx = open_.get();
  // The tag is copied first: `out` may overwrite the ciphertext, never its tag.
  std::uint8_t tag[kTagLen];
  std::copy_n(ciphertext.data() + len, kTagLen, tag);
  int n = 0;
  // The chain stops at the first failing call. The expected tag has to be set before the final
  // call, which compares it; until then the bytes in `out` are unverified.
  const bool ok =
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
      EVP_DecryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1 &&
      (len == 0 ||
       EVP_DecryptUpdate(ctx, out.data(), &n, ciphertext.data(), static_cast<int>(len)) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagLen, tag) == 1 &&
      // GCM writes nothing more here; it only checks the tag.
      EVP_DecryptFinal_ex(ctx, out.data() + len, &n) == 1;
  if (!ok) {
    // Unauthenticated plaintext never leaves.
    OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(AeadError::open());
  }
  return {};
}

std::expected<Bytes, AeadError> AeadKey::seal(const Nonce& nonce, ByteSpan aad,
                                              ByteSpan plaintext) {
  Bytes out(plaintext.size() + kTagLen);
  auto r = seal_into(nonce, aad, {plaintext}, out);
  if (!r) {
    return std::unexpected(r.error());
  }
  return out;
}

std::expected<Bytes, AeadError> AeadKey::open(const Nonce& nonce, ByteSpan aad,
                                              ByteSpan ciphertext) {
  // open_into makes the same check, but the buffer size is computed before it is called: 10 bytes
  // less 16 would wrap to a huge allocation.
  if (ciphertext.size() < kTagLen) {
    return std::unexpected(AeadError::open());
  }
  Bytes out(ciphertext.size() - kTagLen);
  auto r = open_into(nonce, aad, ciphertext, out);
  if (!r) {
    return std::unexpected(r.error());
  }
  return out;
}

std::expected<Bytes, AeadError> aead_seal(ByteSpan key, const Nonce& nonce, ByteSpan plaintext,
                                          ByteSpan aad) {
  auto k = AeadKey::create(key);
  if (!k) {
    return std::unexpected(k.error());
  }
  return k->seal(nonce, aad, plaintext);
}

}  // namespace qn::proto
