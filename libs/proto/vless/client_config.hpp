// Stand-in with the interface the full node settings will provide.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace qn::proto {

enum class Fingerprint : std::uint8_t { Chrome = 0, Firefox = 1, Safari = 2, Ios = 3, Edge = 4, Random = 5 };
Fingerprint parse_fingerprint(std::string_view name);
struct RealityConfig {
  std::string server_name;
  Bytes short_id;                       // 0..8 bytes
  std::array<std::uint8_t, 32> public_key;
  bool verify_certificate = true;
  Fingerprint fingerprint = Fingerprint::Chrome;
};

}  // namespace qn::proto
