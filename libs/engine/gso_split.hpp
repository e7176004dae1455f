#pragma once

// What one read from a TUN with offloads holds, as the packets the core takes: a
// TCPv4 segmentation packet is cut into the segments the kernel would have sent
// had it not handed the work to the device, a checksum the kernel left to the
// device is finished, and anything else goes as it is.

#include <cstdint>
#include <span>

#include "engine/packet_batch.hpp"

namespace qn::engine {

// Appends the packets of `read` (a virtio-net header, then one packet) to `out`.
// False, with nothing appended, when the header asks for work the device never
// offered (TCPv6 or UDP segmentation) or does not fit the packet. The packet's
// bytes may be changed in place.
bool split_tun_read(std::span<std::uint8_t> read, PacketBatch& out);

}  // namespace qn::engine
