#pragma once

// The tunnel start parameters as a "start" command brings them, their checks and
// the defaults of their optional keys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace qn::engine {

// The three defaults the parameters reader uses for missing keys.
std::vector<std::string> default_dns();
std::string default_flow();
std::string default_fingerprint();

struct ProbeSpec {
  std::string host;
  std::uint16_t port = 0;
  std::string path;
};

struct RoutingSpec {
  std::vector<std::string> direct_suffixes;
  std::vector<std::string> direct_exact;
  std::vector<std::string> direct_cidrs;
  std::vector<std::string> direct_geoip;
  std::vector<std::string> always_direct;
  bool adblock = false;
};

struct StartParams {
  std::string server;
  std::uint16_t port = 443;
  std::string uuid;
  std::string sni;
  std::string public_key;
  std::string short_id;
  std::string fingerprint = default_fingerprint();
  std::string flow = default_flow();
  RoutingSpec routing;
  std::vector<std::string> dns = default_dns();
  std::uint16_t mtu = 1400;
  std::optional<ProbeSpec> probe;

  // The first failing check, in field order, as an invalid-input error whose text
  // is the check's own ("bad server" .. "bad probe path"); no side effects.
  Result<void> validate() const;
};

}  // namespace qn::engine
