#pragma once

#include <string_view>

namespace quorvanet::entry {

// Process entry's own log lines, the mode failures among them.
inline constexpr std::string_view log_target = "quorvanet";

}  // namespace quorvanet::entry
