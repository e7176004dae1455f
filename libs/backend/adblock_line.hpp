#pragma once

// The ad-block list as the tunnel side takes it: the whole list travels in one
// command line, and that side ends the session on a line past its limit.

#include "backend/vpn_controller.hpp"

namespace qn::backend {

// The longest prefix of `domains`, in its order, whose set_adblock line fits within
// helper::max_line_bytes: `domains` itself when all of it fits. A cut logs WARN
// "ad-block list cut from {} to {} domains to fit the tunnel side's line limit".
AdblockList fit_adblock_line(AdblockList domains);

}  // namespace qn::backend
