#pragma once

#include <cstdint>

#include "base/bytes.hpp"
#include "tcpip/ip_addr.hpp"

namespace qn::tcpip {

struct UdpHandle {
  std::uint16_t slot = 0xFFFF;
  std::uint16_t gen = 0;
  explicit operator bool() const { return slot != 0xFFFF; }
  friend bool operator==(const UdpHandle&, const UdpHandle&) = default;
};

// `addr` and `port` are the datagram's source. The data is valid during the call.
using udp_recv_fn = void (*)(void* arg, UdpHandle pcb, ByteSpan data, const IpAddr& addr,
                             std::uint16_t port);

struct UdpPcb {
  std::uint16_t gen = 0;
  bool in_use = false;
  bool bound = false;  // on the endpoint list, in list order
  IpAddr local_ip;
  std::uint16_t local_port = 0;
  std::uint8_t ttl = 255;
  udp_recv_fn recv = nullptr;
  void* arg = nullptr;
};

}  // namespace qn::tcpip
