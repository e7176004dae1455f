#pragma once

// Hand-made IP packets for the stack's tests: what an application behind the TUN
// would send.

#include <array>
#include <cstdint>

#include "base/bytes.hpp"

namespace qn::engine::test {

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;

inline constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10,
                              kCwr = 0x80;
// The application's TUN address and a remote one behind the tunnel.
inline constexpr Ipv4 kTunApp = {10, 8, 0, 2};
inline constexpr Ipv4 kTunRemote = {198, 18, 0, 5};

struct TcpSegment {
  std::uint16_t src_port = 40000;
  std::uint16_t dst_port = 80;
  std::uint32_t seq = 1000;
  std::uint32_t ack = 0;
  std::uint8_t flags = kSyn;
  Bytes payload{};
  Bytes options{};  // a multiple of 4 bytes
};

// With valid IPv4 header and TCP checksums.
Bytes ipv4_tcp(Ipv4 src, Ipv4 dst, const TcpSegment& segment);
// An IPv4 packet of a protocol the core does not speak (it drops it), `size` long.
Bytes ipv4_unknown(Ipv4 src, Ipv4 dst, std::size_t size);
// IPv6 with TCP directly after the fixed header; the TCP checksum is left 0.
Bytes ipv6_tcp(Ipv6 src, Ipv6 dst, const TcpSegment& segment);

// The TCP checksum over the RFC 8200 pseudo-header, summed byte by byte: 0 when
// the packet's own checksum is right.
std::uint16_t ipv6_tcp_checksum_residue(ByteSpan packet);
// The same for TCP or UDP over IPv4 (RFC 9293 3.1, RFC 768), and for the IPv4
// header's own checksum.
std::uint16_t ipv4_transport_checksum_residue(ByteSpan packet);
std::uint16_t ipv4_header_checksum_residue(ByteSpan packet);

}  // namespace qn::engine::test
