#pragma once

// What the TUN writer sends for a batch of the core's packets. With offloads, a
// run of one flow's consecutive data segments goes as one TCPv4 segmentation
// packet, so the application's kernel TCP takes in one large packet instead of
// dozens; everything else goes one packet per write.

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.hpp"
#include "engine/packet_batch.hpp"
#include "engine/tun_framing.hpp"

namespace qn::engine {

// The IP and TCP headers at their longest.
inline constexpr std::size_t kMaxIpTcpHeaders = 120;
// The IPv4 total length bounds a segmentation packet like any other.
inline constexpr std::size_t kMaxGsoPacket = 65535;

// One write: `head()`, then packets [first, first + count) of the batch, each
// without its first `skip` bytes (the headers `head` already holds for a run).
struct TunWrite {
  std::size_t first = 0;
  std::size_t count = 1;
  std::size_t skip = 0;
  std::size_t head_len = 0;
  std::array<std::uint8_t, kVnetHeaderLength + kMaxIpTcpHeaders> head{};

  ByteSpan head_bytes() const { return ByteSpan(head.data(), head_len); }
};

// The write that starts at packet `first` of `batch` (first < batch.size()).
// Under Offload, it takes in the packets after `first` while they continue one
// TCP flow over IPv4: the same addresses, ports and header bytes apart from the
// sequence number, length, identifier and checksums; each sequence number where
// the last segment ended; ACK alone as flags, PSH allowed on the last; every
// segment but the last as long as the first; at most kMaxGsoPacket in all.
// Anything else is one packet with a header asking for nothing (none when Bare).
TunWrite next_tun_write(const PacketBatch& batch, std::size_t first, TunFraming framing);

}  // namespace qn::engine
