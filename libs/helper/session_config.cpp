/*
 * Turns a start's parameters into a session configuration in one pass: validate, decode the node,
 * then fill in host settings, probe and router rules. Any failure returns before a configuration
 * exists, so a caller gets a complete one or an error.
 */
#include "helper/session_config.hpp"

#include <chrono>

#include "base/build_info.hpp"
#include "base/ip_text.hpp"
#include "helper/routing.hpp"
#include "net/resolver_copy.hpp"

namespace qn::helper {

namespace {

constexpr std::uint16_t kProbePort = 80;
constexpr std::string_view kProbePath = "/api/v1/ping/";
constexpr std::chrono::seconds kProbeTimeout{8};

}  // namespace

net::ProbeTarget default_probe_target() {
  return {std::string(api_primary_host), std::string(kProbePath), kProbePort, kProbeTimeout};
}

std::vector<asio::ip::address> parse_dns_servers(const std::vector<std::string>& texts) {
  std::vector<asio::ip::address> servers;
  for (const std::string& text : texts) {
    if (const auto address = parse_ip(text)) {
      servers.push_back(*address);
    }
  }
  return servers;
}

Result<net::SessionConfig> build_session_config(const engine::StartParams& params,
                                                const std::vector<std::string>& adblock_domains) {
  QN_TRY(params.validate());
  auto node = proto::VlessClientConfig::create(params.server, params.port, params.uuid, params.flow,
                                               params.sni, params.public_key, params.short_id,
                                               params.fingerprint);
  // Validation has passed by now, so this catches values that are acceptable as parameters but do
  // not decode as a node.
  if (!node) {
    return Error::io(IoKind::InvalidInput,
                     fmt::format("bad server config: {}", proto::config_error_name(node.error())));
  }
  net::NetConfig host;
  host.mtu = params.mtu;
  host.resolver_copy = net::resolver_copy_path;
  // Assigned only when something parsed, so an empty or unusable list leaves NetConfig's own
  // servers in place.
  if (auto servers = parse_dns_servers(params.dns); !servers.empty()) {
    host.dns_servers = std::move(servers);
  }
  net::ProbeTarget probe = default_probe_target();
  if (params.probe) {
    // A start may choose host, path and port, but the timeout stays the same 8 seconds.
    probe = {params.probe->host, params.probe->path, params.probe->port, kProbeTimeout};
  }
  net::SessionConfig config{
      .node = std::move(*node),
      .rules = prepare_routing(params.routing, adblock_domains),
      .net = std::move(host),
      .probe = std::move(probe),
  };
  return config;
}

}  // namespace qn::helper
