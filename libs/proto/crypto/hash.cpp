/*
 * Computes SHA-2 digests, HMAC and HKDF on top of libcrypto's EVP digest interface. A HashKind is
 * first turned into a digest with its output and block sizes, and the work then goes through
 * hash_parts or hmac_parts, which take lists of spans so that a concatenation never has to be
 * built in memory. HKDF is layered on HMAC: extract yields the key that expand takes as `prk`. A
 * libcrypto failure ends the process through ossl::check and is not reported to the caller.
 */
#include "proto/crypto/hash.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cassert>
#include <initializer_list>

#include "proto/crypto/openssl.hpp"

namespace qn::proto {
namespace {

// Sizes the stack buffers in hmac_parts, so it must be at least the largest `block` in any Md,
// here 128 for SHA-384 and SHA-512.
constexpr std::size_t kMaxHashBlock = 128;
constexpr std::size_t kMaxHash = 64;

struct Md {
  const EVP_MD* md;
  std::size_t len;
  std::size_t block;
};

Md md_of(HashKind kind) {
  switch (kind) {
    case HashKind::Sha256:
      return {EVP_sha256(), 32, 64};
    case HashKind::Sha384:
      return {EVP_sha384(), 48, 128};
  }
  assert(false && "HashKind has two values");
  return {};
}

// SHA-512 has no HashKind, so digest and HKDF cannot select it; only hmac_sha512 uses this entry.
const Md kSha512{EVP_sha512(), 64, 128};

void hash_parts(const Md& h, std::initializer_list<ByteSpan> parts, std::uint8_t* out) {
  ossl::MdCtx ctx(ossl::checked(EVP_MD_CTX_new(), "EVP_MD_CTX_new"));
  ossl::check(EVP_DigestInit_ex(ctx.get(), h.md, nullptr) == 1, "EVP_DigestInit_ex");
  for (const auto& p : parts) {
    ossl::check(EVP_DigestUpdate(ctx.get(), p.data(), p.size()) == 1, "EVP_DigestUpdate");
  }
  ossl::check(EVP_DigestFinal_ex(ctx.get(), out, nullptr) == 1, "EVP_DigestFinal_ex");
}

// RFC 2104 over the concatenation of `parts`; writes h.len bytes.
void hmac_parts(const Md& h, ByteSpan key, std::initializer_list<ByteSpan> parts,
                std::uint8_t* out) {
  std::uint8_t block[kMaxHashBlock] = {};
  // A key longer than one block is replaced by its digest, and the rest of the block stays zero.
  // With SHA-256, a 100-byte key becomes 32 digest bytes and 32 zeros, while a 64-byte key is
  // copied as it is.
  if (key.size() > h.block) {
    hash_parts(h, {key}, block);
  } else {
    std::copy(key.begin(), key.end(), block);
  }
  std::uint8_t pad[kMaxHashBlock];
  std::uint8_t inner[kMaxHash];
  for (std::size_t i = 0; i < h.block; ++i) {
    pad[i] = block[i] ^ 0x36;
  }
  {
    ossl::MdCtx ctx(ossl::checked(EVP_MD_CTX_new(), "EVP_MD_CTX_new"));
    ossl::check(EVP_DigestInit_ex(ctx.get(), h.md, nullptr) == 1, "EVP_DigestInit_ex");
    ossl::check(EVP_DigestUpdate(ctx.get(), pad, h.block) == 1, "EVP_DigestUpdate");
    for (const auto& p : parts) {
      ossl::check(EVP_DigestUpdate(ctx.get(), p.data(), p.size()) == 1, "EVP_DigestUpdate");
    }
    ossl::check(EVP_DigestFinal_ex(ctx.get(), inner, nullptr) == 1, "EVP_DigestFinal_ex");
  }
  for (std::size_t i = 0; i < h.block; ++i) {
    pad[i] = block[i] ^ 0x5c;
  }
  // `out` is first written here, after all parts have been read, so it may overlap one of them.
  // hkdf_expand relies on this when it passes `t` as both input and output.
  hash_parts(h, {ByteSpan(pad, h.block), ByteSpan(inner, h.len)}, out);
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(inner, sizeof inner);
}

}  // namespace

std::size_t hash_len(HashKind kind) { return md_of(kind).len; }

Bytes digest(HashKind kind, ByteSpan message) {
  const Md h = md_of(kind);
  Bytes out(h.len);
  hash_parts(h, {message}, out.data());
  return out;
}

SecretBytes hmac(HashKind kind, ByteSpan key, ByteSpan message) {
  const Md h = md_of(kind);
  SecretBytes out(h.len);
  hmac_parts(h, key, {message}, out.data());
  return out;
}

std::array<std::uint8_t, 64> hmac_sha512(ByteSpan key, ByteSpan message) {
  std::array<std::uint8_t, 64> out;
  hmac_parts(kSha512, key, {message}, out.data());
  return out;
}

SecretBytes hkdf_extract(HashKind kind, ByteSpan salt, ByteSpan ikm) {
  // RFC 5869 section 2.2: the default salt is HashLen zeros, which HMAC's zero
  // padding makes equal to the empty key.
  return hmac(kind, salt, ikm);
}

SecretBytes hkdf_expand(HashKind kind, ByteSpan prk, ByteSpan info, std::size_t length) {
  const Md h = md_of(kind);
  assert(length <= 255 * h.len && "callers ask for at most 48 bytes");
  SecretBytes out(length);
  std::uint8_t t[kMaxHash];
  // Zero length makes T(0) the empty string in the first round.
  std::size_t t_len = 0;
  // RFC 5869 section 2.3: T(i) = HMAC(PRK, T(i-1) | info | i).
  for (std::size_t done = 0, i = 1; done < length; ++i) {
    // With `length` within 255 * h.len, i is at most 255 here and the cast loses nothing.
    const std::uint8_t counter = static_cast<std::uint8_t>(i);
    hmac_parts(h, prk, {ByteSpan(t, t_len), info, ByteSpan(&counter, 1)}, t);
    t_len = h.len;
    // The last block may be cut short: 48 bytes from SHA-256 take 32 from T(1) and 16 from T(2).
    const std::size_t take = std::min(h.len, length - done);
    std::copy_n(t, take, out.data() + done);
    done += take;
  }
  OPENSSL_cleanse(t, sizeof t);
  return out;
}

}  // namespace qn::proto
