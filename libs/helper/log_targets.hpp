#pragma once

// The log targets of the tunnel side.

#include <string_view>

namespace qn::helper {

// The command session and the per-connection helper process.
inline constexpr std::string_view log_target = "quorvanet::helper";
// The tunnel service.
inline constexpr std::string_view service_log_target = "quorvanet::helper::service";

}  // namespace qn::helper
