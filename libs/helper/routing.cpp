/*
 * Sorts a client's lists into the router's input, one bucket per kind of rule, and filters
 * ad-block domains through the engine's own check.
 */
#include "helper/routing.hpp"

#include "base/ip_text.hpp"

namespace qn::helper {

engine::RouterRules prepare_routing(const engine::RoutingSpec& routing,
                                    const std::vector<std::string>& adblock_domains) {
  engine::RouterRules rules{
      .suffixes = routing.direct_suffixes,
      .exact = routing.direct_exact,
      .cidrs = routing.direct_cidrs,
      .geoip = routing.direct_geoip,
  };
  if (routing.adblock) {
    rules.adblock = adblock_domains;
  }
  for (const std::string& entry : routing.always_direct) {
    if (entry.find('/') != std::string::npos) {
      rules.cidrs.push_back(entry);
    } else if (parse_ip(entry)) {
      rules.always_direct.push_back(entry);
    } else {
      rules.always_direct.push_back(entry);
      rules.exact.push_back(entry);
    }
  }
  return rules;
}

std::vector<std::string> keep_valid_domains(const std::vector<std::string>& domains) {
  std::vector<std::string> kept;
  for (const std::string& domain : domains) {
    if (engine::is_valid_domain_rule(domain)) {
      kept.push_back(domain);
    }
  }
  return kept;
}

}  // namespace qn::helper
