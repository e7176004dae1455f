#pragma once

// The PKCE pair of one browser sign-in (RFC 7636, method S256).

#include <string>
#include <string_view>

#include "base/random.hpp"

namespace qn::api::web_signin {

struct PkcePair {
  std::string verifier;   // 64 characters of the unreserved set
  std::string challenge;  // 43 characters

  static PkcePair generate(RandomSource& random);
};

// 64 characters drawn uniformly from A-Z a-z 0-9 "-._~".
std::string random_verifier(RandomSource& random);
// The unpadded base64url form of the verifier's SHA-256 digest.
std::string s256_challenge(std::string_view verifier);

}  // namespace qn::api::web_signin
