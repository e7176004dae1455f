#pragma once

// The tunnel start parameters as a "start" command brings them, their checks, the
// defaults of their optional keys and their JSON form (a whole text, or the fields of
// a "start" command).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json/record.hpp"

namespace qn::engine {

// The three defaults the parameters reader uses for missing keys.
std::vector<std::string> default_dns();
std::string default_flow();
std::string default_fingerprint();

struct ProbeSpec {
  std::string host;
  std::uint16_t port = 0;
  std::string path;

  friend bool operator==(const ProbeSpec&, const ProbeSpec&) = default;
  static constexpr auto json_record = json::record<ProbeSpec>(
      "ProbeSpec", json::required("host", &ProbeSpec::host),
      json::required("port", &ProbeSpec::port), json::required("path", &ProbeSpec::path));
};

struct RoutingSpec {
  std::vector<std::string> direct_suffixes;
  std::vector<std::string> direct_exact;
  std::vector<std::string> direct_cidrs;
  std::vector<std::string> direct_geoip;
  std::vector<std::string> always_direct;
  bool adblock = false;

  friend bool operator==(const RoutingSpec&, const RoutingSpec&) = default;
  static constexpr auto json_record = json::record<RoutingSpec>(
      "RoutingSpec", json::defaulted("direct_suffixes", &RoutingSpec::direct_suffixes),
      json::defaulted("direct_exact", &RoutingSpec::direct_exact),
      json::defaulted("direct_cidrs", &RoutingSpec::direct_cidrs),
      json::defaulted("direct_geoip", &RoutingSpec::direct_geoip),
      json::defaulted("always_direct", &RoutingSpec::always_direct),
      json::defaulted("adblock", &RoutingSpec::adblock));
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

  friend bool operator==(const StartParams&, const StartParams&) = default;
  // Defaulted keys take the member initialisers above; "probe" is left out when none.
  static constexpr auto json_record = json::record<StartParams>(
      "StartParams", json::required("server", &StartParams::server),
      json::defaulted("port", &StartParams::port), json::required("uuid", &StartParams::uuid),
      json::required("sni", &StartParams::sni),
      json::required("public_key", &StartParams::public_key),
      json::required("short_id", &StartParams::short_id),
      json::defaulted("fingerprint", &StartParams::fingerprint),
      json::defaulted("flow", &StartParams::flow),
      json::defaulted("routing", &StartParams::routing), json::defaulted("dns", &StartParams::dns),
      json::defaulted("mtu", &StartParams::mtu),
      json::defaulted("probe", &StartParams::probe).omit_when_none());
};

}  // namespace qn::engine
