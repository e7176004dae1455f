#pragma once

// How packets cross the TUN descriptor. The real device puts a virtio-net header
// before every packet, so that the kernel and we can hand each other up to 64 KiB
// of one TCP flow as one packet (checksum and TCPv4 segmentation offload): at an
// MTU of 1,400, one system call per packet cannot keep up with the kernel's TCP.

#include <cstddef>

namespace qn::engine {

enum class TunFraming {
  // One bare IP packet per read and write (a socket pair standing in for the TUN).
  Bare,
  // Each packet behind a virtio-net header that asks for nothing: the kernel
  // refused the offloads, so it sends only whole packets and we write them so.
  VnetHeader,
  // Behind a header, with checksum and TCPv4 segmentation offload both ways.
  Offload,
};

// The header without the merged-buffer count (struct virtio_net_hdr).
inline constexpr std::size_t kVnetHeaderLength = 10;

}  // namespace qn::engine
