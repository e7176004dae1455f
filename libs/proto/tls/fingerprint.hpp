#pragma once

// Which browser's ClientHello the handshake imitates.

#include <cstdint>

namespace qn::proto {

// ClientHello profile; the numeric codes pick a profile for Random.
enum class Fingerprint : std::uint8_t {
  Chrome = 0,
  Firefox = 1,
  Safari = 2,
  Ios = 3,
  Edge = 4,
  Random = 5
};

}  // namespace qn::proto
