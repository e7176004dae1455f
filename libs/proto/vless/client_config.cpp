/*
 * Converts the textual node settings into the binary values a connection uses. The parsers
 * normalise their text, decode it and, for the UUID and the public key, require an exact length;
 * undecodable text and a wrong length both come back as no value. VlessClientConfig::create turns
 * such a result into the matching ConfigError, while an unknown fingerprint is no error.
 */
#include "proto/vless/client_config.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace qn::proto {
namespace {

// Takes the decoder's optional as it is, so a failed decode and a wrong size need only one test.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> exactly(const std::optional<Bytes>& bytes) {
  if (!bytes || bytes->size() != N) {
    return std::nullopt;
  }
  std::array<std::uint8_t, N> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

std::string_view config_error_name(ConfigError e) {
  switch (e) {
    case ConfigError::Uuid:
      return "Uuid";
    case ConfigError::PublicKey:
      return "PublicKey";
    case ConfigError::ShortId:
      return "ShortId";
  }
  return {};
}

// An odd number of digits gets a leading zero: "abc" is decoded as "0abc", giving the bytes 0A BC.
// There is no length limit here because parse_uuid also decodes its 16 bytes through this
// function.
std::optional<Bytes> decode_short_id(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.size() % 2 != 0) {
    std::string padded(1, '0');
    padded.append(trimmed);
    return decode_hex(padded);
  }
  return decode_hex(trimmed);
}

std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text) {
  std::string digits(text);
  // Dashes are dropped wherever they stand, so the 8-4-4-4-12 grouping is not required.
  std::erase(digits, '-');
  return exactly<16>(decode_short_id(digits));
}

std::optional<std::array<std::uint8_t, 32>> decode_public_key(std::string_view text) {
  std::string key(trim_white_space(text));
  // Maps the URL-safe base64 alphabet to the standard one. The padding such keys usually omit is
  // then restored: 32 bytes take 43 characters, and one '=' makes 44.
  std::replace(key.begin(), key.end(), '-', '+');
  std::replace(key.begin(), key.end(), '_', '/');
  while (key.size() % 4 != 0) {
    key.push_back('=');
  }
  return exactly<32>(decode_base64(key));
}

Fingerprint parse_fingerprint(std::string_view name) {
  struct Name {
    std::string_view text;
    Fingerprint value;
  };
  // The versioned names count only in exactly this form.
  static constexpr Name kExact[] = {
      {"", Fingerprint::Chrome},
      {"chrome_120", Fingerprint::Chrome},
      {"firefox_120", Fingerprint::Firefox},
      {"safari_16", Fingerprint::Safari},
      {"ios_14", Fingerprint::Ios},
      {"edge_106", Fingerprint::Edge},
      {"random", Fingerprint::Random},
  };
  static constexpr Name kFolded[] = {
      {"chrome", Fingerprint::Chrome}, {"firefox", Fingerprint::Firefox},
      {"safari", Fingerprint::Safari}, {"ios", Fingerprint::Ios},
      {"edge", Fingerprint::Edge},     {"random", Fingerprint::Random},
  };
  // Exact names are tried first, then the folded ones: "FIREFOX" gives Firefox, but "Firefox_120"
  // is in neither table and ends as Chrome.
  for (const auto& n : kExact) {
    if (name == n.text) {
      return n.value;
    }
  }
  const std::string lower = to_lower(name);
  for (const auto& n : kFolded) {
    if (lower == n.text) {
      return n.value;
    }
  }
  return Fingerprint::Chrome;
}

std::expected<VlessClientConfig, ConfigError> VlessClientConfig::create(
    std::string_view server, std::uint16_t port, std::string_view uuid, std::string_view flow,
    std::string_view sni, std::string_view public_key, std::string_view short_id,
    std::string_view fingerprint) {
  VlessClientConfig c;
  c.server = server;
  auto id = parse_uuid(uuid);
  if (!id) {
    return std::unexpected(ConfigError::Uuid);
  }
  c.uuid = *id;
  c.sni = sni;
  c.flow = flow;
  auto key = decode_public_key(public_key);
  if (!key) {
    return std::unexpected(ConfigError::PublicKey);
  }
  c.public_key = *key;
  auto sid = decode_short_id(short_id);
  // The limit of 8 bytes is applied here, since decode_short_id accepts longer values.
  if (!sid || sid->size() > 8) {
    return std::unexpected(ConfigError::ShortId);
  }
  c.short_id = std::move(*sid);
  c.fingerprint = parse_fingerprint(fingerprint);
  c.port = port;
  return c;
}

RealityConfig RealityConfig::from_client_config(const VlessClientConfig& c) {
  return RealityConfig{c.sni, c.short_id, c.public_key, true, c.fingerprint};
}

}  // namespace qn::proto
