/*
 * Fills the engine's start parameters from three sources: the connect response, the one server
 * picked from it, and fixed or default values.
 */
#include "backend/start_params.hpp"

namespace qn::backend {

engine::StartParams start_params_for(const api::ConnectResponse& response,
                                     const api::ConnectServer& server,
                                     const engine::RoutingSpec& routing) {
  engine::StartParams params;
  params.server = server.hostname;
  params.port = 443;
  // The id and the fingerprint come from the whole response, so its servers share them; hostname
  // and vless_config are per server.
  params.uuid = response.vless_uuid;
  params.sni = server.vless_config.sni;
  params.public_key = server.vless_config.public_key;
  params.short_id = server.vless_config.short_id;
  params.fingerprint = response.fingerprint.value_or(engine::default_fingerprint());
  params.flow = engine::default_flow();
  params.routing = routing;
  params.dns = engine::default_dns();
  params.mtu = 1400;
  params.probe = std::nullopt;
  return params;
}

}  // namespace qn::backend
