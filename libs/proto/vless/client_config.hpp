#pragma once

// The immutable settings every connection to the proxy node is made from.

#include <array>
#include <asio/ip/address.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "proto/reality_config.hpp"
#include "proto/tls/fingerprint.hpp"

namespace qn::proto {

// Why VlessClientConfig::create refused its texts.
enum class ConfigError { Uuid, PublicKey, ShortId };
// The bare variant name: Uuid, PublicKey, ShortId.
std::string_view config_error_name(ConfigError e);

struct VlessClientConfig {
  std::string server;
  std::uint16_t port = 0;
  std::array<std::uint8_t, 16> uuid{};
  std::string flow;
  std::string sni;
  std::array<std::uint8_t, 32> public_key{};
  Bytes short_id;  // 0 to 8 bytes
  Fingerprint fingerprint = Fingerprint::Chrome;
  std::array<std::uint32_t, 4> vision_padding{900, 500, 900, 256};
  // A known address of the node, filled in by the network session before the
  // engine is built; when present it is connected to instead of resolving `server`.
  std::optional<asio::ip::address> server_ip;

  // Checks the uuid, then the public key, then the short id; the first failure wins.
  static std::expected<VlessClientConfig, ConfigError> create(
      std::string_view server, std::uint16_t port, std::string_view uuid, std::string_view flow,
      std::string_view sni, std::string_view public_key, std::string_view short_id,
      std::string_view fingerprint);
};

std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text);
std::optional<std::array<std::uint8_t, 32>> decode_public_key(std::string_view text);
std::optional<Bytes> decode_short_id(std::string_view text);
Fingerprint parse_fingerprint(std::string_view name);

}  // namespace qn::proto
