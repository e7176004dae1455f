#pragma once

// The layer-3 TUN interface the tunnel's traffic enters and leaves by: IP packets
// without the packet-information prefix but each behind a virtio-net header, one
// queue, not persistent, so the interface lives exactly as long as its descriptor.
// The header is there for checksum and TCPv4 segmentation offload: one read or
// write then carries up to 64 KiB of a flow where it would carry one packet of
// the MTU, and one system call per 1,400 bytes is what held the tunnel to a
// fraction of the link.

#include <asio/any_io_executor.hpp>
#include <cstdint>
#include <string>

#include "base/async/packet_fd.hpp"
#include "base/error.hpp"
#include "engine/tun_framing.hpp"
#include "net/config.hpp"

namespace qn::net {

// The fixed IPv6 address of the interface, a /128.
inline constexpr const char* kTunIpv6 = "fd00:514e::2";

// Packets the kernel holds for the stack's reader: room for eight streams each
// way at once, a full window of the core's segments toward it for each (174,080
// bytes in segments of 1,360: 128) and as many ACKs. The kernel's default of 500
// drops retransmissions, which then only the sender's timer repairs.
inline constexpr std::uint32_t kTunTxQueueLength = 2048;

// Asks the TUN on `fd` for `offloads` (TUN_F_ flags): Offload, or VnetHeader after a
// warning when the kernel refuses them. Without them the kernel sends whole
// packets behind a header that asks for nothing, which the stack takes as well.
engine::TunFraming request_tun_offloads(int fd, const std::string& name, unsigned long offloads);

// Gives the interface `name` (in the caller's network namespace) kTunTxQueueLength.
Result<void> set_tun_queue_length(const std::string& name);

class TunDevice {
 public:
  TunDevice(async::PacketFd fd, std::string name, std::uint32_t index, bool ipv6,
            engine::TunFraming framing)
      : fd_(std::move(fd)), name_(std::move(name)), index_(index), ipv6_(ipv6), framing_(framing) {}

  // Hands the descriptor to the stack; the interface then lives as long as it does.
  async::PacketFd take_packet_fd() && { return std::move(fd_); }
  // As the kernel reports it.
  const std::string& name() const { return name_; }
  std::uint32_t index() const { return index_; }
  // Whether the interface carries its IPv6 address: IPv6 was asked for and the
  // host has it.
  bool ipv6() const { return ipv6_; }
  // Offload, or VnetHeader when the kernel refused the offloads.
  engine::TunFraming framing() const { return framing_; }

 private:
  async::PacketFd fd_;
  std::string name_;
  std::uint32_t index_;
  bool ipv6_;
  engine::TunFraming framing_;
};

// Creates the interface with `config`'s name, IPv4 /32, MTU and, when asked and
// the host has IPv6, kTunIpv6, asks for the offloads, brings it up and registers
// it with `executor`. A refused offload is a warning: the device then carries
// whole packets. Any failure closes the descriptor, so no interface is left behind.
Result<TunDevice> create_tun_device(const asio::any_io_executor& executor, const NetConfig& config);

}  // namespace qn::net
