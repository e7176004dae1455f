#pragma once

// What one REALITY handshake is made from, apart from the VLESS layer above it.

#include <array>
#include <cstdint>
#include <string>

#include "base/bytes.hpp"
#include "proto/tls/fingerprint.hpp"

namespace qn::proto {

struct VlessClientConfig;

// The REALITY view of the settings that one handshake works from.
struct RealityConfig {
  std::string server_name;
  Bytes short_id;  // 0 to 8 bytes
  std::array<std::uint8_t, 32> public_key{};
  bool verify_certificate = true;
  Fingerprint fingerprint = Fingerprint::Chrome;

  // Copies what the handshake needs out of the VLESS settings (vless/client_config.cpp).
  static RealityConfig from_client_config(const VlessClientConfig& c);
};

}  // namespace qn::proto
