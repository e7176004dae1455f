#pragma once

// The part of the user's settings that decides the routing of a tunnel.

#include "backend/routing_spec.hpp"
#include "store/config.hpp"

namespace quorvanet::store {

qn::backend::RoutingSettings routing_settings(const Config& config);

}  // namespace quorvanet::store
