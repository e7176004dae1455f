#pragma once

// The layer-3 TUN interface the tunnel's traffic enters and leaves by: bare IP
// packets (no packet-information prefix), one queue, not persistent, so the
// interface lives exactly as long as its descriptor.

#include <asio/any_io_executor.hpp>
#include <cstdint>
#include <string>

#include "base/async/packet_fd.hpp"
#include "base/error.hpp"
#include "net/config.hpp"

namespace qn::net {

// The fixed IPv6 address of the interface, a /128.
inline constexpr const char* kTunIpv6 = "fd00:514e::2";

class TunDevice {
 public:
  TunDevice(async::PacketFd fd, std::string name, std::uint32_t index, bool ipv6)
      : fd_(std::move(fd)), name_(std::move(name)), index_(index), ipv6_(ipv6) {}

  // Hands the descriptor to the stack; the interface then lives as long as it does.
  async::PacketFd take_packet_fd() && { return std::move(fd_); }
  // As the kernel reports it.
  const std::string& name() const { return name_; }
  std::uint32_t index() const { return index_; }
  // Whether the interface carries its IPv6 address: IPv6 was asked for and the
  // host has it.
  bool ipv6() const { return ipv6_; }

 private:
  async::PacketFd fd_;
  std::string name_;
  std::uint32_t index_;
  bool ipv6_;
};

// Creates the interface with `config`'s name, IPv4 /32, MTU and, when asked and
// the host has IPv6, kTunIpv6; brings it up and registers it with `executor`.
// Any failure closes the descriptor, so no interface is left behind.
Result<TunDevice> create_tun_device(const asio::any_io_executor& executor, const NetConfig& config);

}  // namespace qn::net
