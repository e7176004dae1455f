#pragma once

// The virtio-net header before each packet on a TUN with IFF_VNET_HDR: struct
// virtio_net_hdr of <linux/virtio_net.h>, which C++ cannot include (a member of
// another struct there is named `class`), with the values the kernel uses.

#include <cstdint>
#include <cstring>

#include "base/bytes.hpp"
#include "engine/tun_framing.hpp"

namespace qn::engine {

// Fields in host order: the device is not switched to little-endian headers, so
// the kernel uses the host's own (the legacy virtio rule).
struct VnetHeader {
  std::uint8_t flags = 0;
  std::uint8_t gso_type = 0;
  std::uint16_t hdr_len = 0;      // the IP and TCP headers
  std::uint16_t gso_size = 0;     // data bytes per segment
  std::uint16_t csum_start = 0;   // where the checksum's sum starts
  std::uint16_t csum_offset = 0;  // where after that the checksum goes
};
static_assert(sizeof(VnetHeader) == kVnetHeaderLength);

namespace vnet {
inline constexpr std::uint8_t kNeedsCsum = 1;  // VIRTIO_NET_HDR_F_NEEDS_CSUM
inline constexpr std::uint8_t kGsoNone = 0;
inline constexpr std::uint8_t kGsoTcpv4 = 1;
inline constexpr std::uint8_t kGsoUdp = 3;     // never offered
inline constexpr std::uint8_t kGsoTcpv6 = 4;   // never offered
inline constexpr std::uint8_t kGsoEcn = 0x80;  // a flag on the type
}  // namespace vnet

// `bytes` holds at least kVnetHeaderLength.
inline VnetHeader read_vnet_header(ByteSpan bytes) {
  VnetHeader header;
  std::memcpy(&header, bytes.data(), kVnetHeaderLength);
  return header;
}

inline void write_vnet_header(const VnetHeader& header, std::uint8_t* out) {
  std::memcpy(out, &header, kVnetHeaderLength);
}

}  // namespace qn::engine
