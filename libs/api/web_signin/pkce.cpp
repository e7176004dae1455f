/*
 * Makes the two matching halves of one PKCE exchange: a random verifier and the hash derived from
 * it. sign_in puts the challenge into the browser's address and hands out the verifier only
 * together with the grant.
 */
#include "api/web_signin/pkce.hpp"

#include <openssl/evp.h>

#include <array>
#include <cassert>
#include <cstdint>

#include "base/random_below.hpp"
#include "base/text.hpp"

namespace qn::api::web_signin {

namespace {
constexpr std::string_view kVerifierCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
constexpr std::size_t kVerifierLength = 64;
}  // namespace

std::string random_verifier(RandomSource& random) {
  std::string verifier;
  verifier.reserve(kVerifierLength);
  for (std::size_t i = 0; i < kVerifierLength; ++i) {
    // The set has 26 + 26 + 10 + 4 = 66 characters. A random byte modulo 66 would favour the first
    // 58 of them, as 256 = 3 * 66 + 58.
    verifier.push_back(kVerifierCharacters[random_below(
        random, static_cast<std::uint32_t>(kVerifierCharacters.size()))]);
  }
  return verifier;
}

std::string s256_challenge(std::string_view verifier) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  [[maybe_unused]] const int ok =
      EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
  // SHA-256 of a buffer in memory fails only when OpenSSL cannot allocate.
  assert(ok == 1 && length == digest.size());
  // 32 bytes are 256 bits; at 6 bits per character that takes 43 characters without padding.
  return encode_base64url(digest);
}

PkcePair PkcePair::generate(RandomSource& random) {
  std::string verifier = random_verifier(random);
  // Hashes the verifier's characters as they stand, and must come before the move below empties
  // the string.
  std::string challenge = s256_challenge(verifier);
  return {std::move(verifier), std::move(challenge)};
}

}  // namespace qn::api::web_signin
