/*
 * Copies the five routing fields of the user's settings into the back end's record; the Config
 * itself is left unchanged.
 */
#include "store/routing_settings.hpp"

namespace quorvanet::store {

qn::backend::RoutingSettings routing_settings(const Config& config) {
  return {.bypass_enabled = config.bypass_enabled,
          .adblock = config.adblock,
          .home_country = config.home_country,
          .custom_domains = config.custom_domains,
          .custom_cidrs = config.custom_cidrs};
}

}  // namespace quorvanet::store
