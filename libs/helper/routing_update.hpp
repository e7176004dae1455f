#pragma once

// A changed routing or ad-block list brought to a running tunnel.

#include "helper/helper_state.hpp"

namespace qn::helper {

// The caller holds the state's lock. With a tunnel whose packet stack runs: a new
// router from the state's lists and the node entries, installed on the engine, and
// every live flow decided again. Otherwise the lists only wait for the next start.
void apply_routing_update(HelperState& state);

}  // namespace qn::helper
