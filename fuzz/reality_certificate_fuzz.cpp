// The node's certificate: the DER walk to its Ed25519 key and signature.

#include <array>

#include "proto/reality.hpp"
#include "support/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::uint8_t, 32> auth_key{1, 2, 3, 4, 5, 6, 7, 8};
  (void)qn::proto::verify_reality_certificate({data, size}, auth_key);
  return 0;
}
