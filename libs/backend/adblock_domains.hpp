#pragma once

// The ad-block list as the service sends it: one domain a line.

#include <string>
#include <string_view>
#include <vector>

namespace qn::backend {

// Lines split at "\n" (a "\r" before it dropped), White_Space trimmed, empty ones
// skipped, ASCII lower-cased, in order. Nothing else is filtered.
std::vector<std::string> parse_adblock_domains(std::string_view text);

// True when some line holds more than White_Space.
bool has_adblock_domain(std::string_view text);

}  // namespace qn::backend
