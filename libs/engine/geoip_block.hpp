#pragma once

// The built-in GeoIP block, generated at build time by scripts/make-geoip-block.py.

#include <cstddef>
#include <cstdint>

namespace qn::engine {

extern const std::uint8_t kGeoIpBlock[];
// The block's size in bytes and its record count, as the generator wrote them.
extern const std::size_t kGeoIpBlockLength;
extern const std::uint32_t kGeoIpRecordCount;

}  // namespace qn::engine
