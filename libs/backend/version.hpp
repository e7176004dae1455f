#pragma once

// Program versions: as the tunnel service reports them ("0.4.9", "1.2-rc1") and
// as the update check sends this build's.

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

namespace qn::backend {

using Version = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

// Cut at the first '-' or '+', split at '.': the first piece must be a decimal
// number; minor and patch are 0 when missing or not a
// number; further pieces are ignored.
std::optional<Version> parse_version(std::string_view text);

// True when `a` does not parse, false when `b` does not, else a < b.
bool version_older(std::string_view a, std::string_view b);

// The code the update check sends: major * 10000 + minor * 100 + patch of
// "major.minor.patch", each piece 0 when missing or not a number.
std::uint32_t parse_app_version(std::string_view text);

}  // namespace qn::backend
