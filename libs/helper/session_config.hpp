#pragma once

// A "start" command's parameters checked and turned into what a network session
// start runs.

#include <asio/ip/address.hpp>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "engine/start_params.hpp"
#include "net/session.hpp"

namespace qn::helper {

// The probe of a start that names none: the service API's primary host over plain
// HTTP.
net::ProbeTarget default_probe_target();

// Every text that is, as a whole, an IP address, in order; the rest skipped.
std::vector<asio::ip::address> parse_dns_servers(const std::vector<std::string>& texts);

// The validation error unchanged, or "bad server config: {}" with the field that
// does not decode; otherwise the node, the router input with `adblock_domains`, the
// host settings with the start's MTU and DNS servers (the defaults when none
// parses) and the probe target.
Result<net::SessionConfig> build_session_config(const engine::StartParams& params,
                                                const std::vector<std::string>& adblock_domains);

}  // namespace qn::helper
