#pragma once

// The tunnel start for one node of a connect record.

#include "api/records/catalogue.hpp"
#include "engine/start_params.hpp"

namespace qn::backend {

// Port 443 (connect records carry none), the record's VLESS id and fingerprint
// ("chrome" when it names none), the node's REALITY parameters unchanged, the
// routing copied, the default flow and DNS servers, mtu 1400, no probe.
engine::StartParams start_params_for(const api::ConnectResponse& response,
                                     const api::ConnectServer& server,
                                     const engine::RoutingSpec& routing);

}  // namespace qn::backend
