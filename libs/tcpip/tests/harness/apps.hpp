#pragma once

// The harness's built-in applications, chosen by the destination port:
//   7 and any port not below: echo          9: sink (reads and drops; with
//     sink_digest it answers the peer's FIN with "<bytes> <sha256 hex>\n")
//   19: source of --source-bytes bytes       80: a tiny HTTP responder
//   5: aborts the connection on its first data
// and UDP echo on every port.

#include <cstdint>

#include "tcpip/core.hpp"

namespace qn::tcpip::harness {

struct AppConfig {
  std::uint64_t source_bytes = 0;
  bool sink_digest = false;
};

// Installs the catch-all listener and UDP endpoint on `core`.
void install_apps(Core& core, const AppConfig& config);

// The core's UDP callback gets the source only; the harness notes each UDP
// packet's destination before feeding it, as the bridge does.
void remember_udp_destination(ByteSpan packet);

// Byte i of the source's stream.
constexpr std::uint8_t source_byte(std::uint64_t i) { return static_cast<std::uint8_t>(i % 251); }

}  // namespace qn::tcpip::harness
