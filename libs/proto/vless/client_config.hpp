#pragma once
#include <array>
#include <asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include "base/bytes.hpp"
namespace qn::proto {
enum class Fingerprint : std::uint8_t { Chrome = 0, Firefox = 1, Safari = 2, Ios = 3, Edge = 4, Random = 5 };
struct VlessClientConfig {
  std::string server; std::uint16_t port = 0; std::array<std::uint8_t, 16> uuid{}; std::string flow;
  std::string sni; std::array<std::uint8_t, 32> public_key{}; Bytes short_id; Fingerprint fingerprint = Fingerprint::Chrome;
  std::array<std::uint32_t, 4> vision_padding{900, 500, 900, 256}; std::optional<asio::ip::address> server_ip;
};
}
