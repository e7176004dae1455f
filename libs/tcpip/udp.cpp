// UDP endpoints: binding, input with the catch-all endpoint, output from any
// source address.

#include "tcpip/wire/udp.hpp"

#include <algorithm>

#include "tcpip/assert.hpp"
#include "tcpip/core.hpp"
#include "tcpip/wire/ipv4.hpp"

namespace qn::tcpip {

// Turns a handle into its slot, or null when the slot is out of range, free, or reused since, in
// which case the generation no longer matches.
UdpPcb* Core::udp_pcb_of(UdpHandle h) {
  if (h.slot >= udp_pcbs_.size()) {
    return nullptr;
  }
  UdpPcb& p = udp_pcbs_[h.slot];
  return p.in_use && p.gen == h.gen ? &p : nullptr;
}

UdpHandle Core::udp_new() { return udp_new_ip_type(IpType::V4); }

UdpHandle Core::udp_new_ip_type(IpType type) {
  assert_owner();
  for (std::uint16_t i = 0; i < udp_pcbs_.size(); ++i) {
    UdpPcb& p = udp_pcbs_[i];
    if (!p.in_use) {
      // The generation survives the reset of the slot, and udp_remove raises it too: a slot at 0
      // hands out 1, goes to 2 on removal and hands out 3 next, so old handles stay invalid until
      // the 16-bit count wraps.
      const std::uint16_t gen = static_cast<std::uint16_t>(p.gen + 1);
      p = UdpPcb{};
      p.gen = gen;
      p.in_use = true;
      p.local_ip = IpAddr::any(type);
      return {i, gen};
    }
  }
  return {};
}

// Goes round 0xC000 to 0xFFFF, continuing from the last port tried, for at most 0x4000 = 16384
// tries, the size of that range. Returns 0 when none is free; a bound endpoint blocks its port
// whatever its address or family.
std::uint16_t Core::new_udp_port() {
  for (std::uint32_t tries = 0; tries < 0x4000; ++tries) {
    udp_port_ = udp_port_ == 0xFFFF ? 0xC000 : static_cast<std::uint16_t>(udp_port_ + 1);
    const bool used = std::any_of(udp_pcbs_.begin(), udp_pcbs_.end(), [&](const UdpPcb& p) {
      return p.in_use && p.bound && p.local_port == udp_port_;
    });
    if (!used) {
      return udp_port_;
    }
  }
  return 0;
}

err_t Core::udp_bind(UdpHandle h, const IpAddr& ip, std::uint16_t port) {
  assert_owner();
  UdpPcb* p = udp_pcb_of(h);
  QN_TCPIP_CHECK_ARG("udp_bind: invalid pcb", p, return ERR_ARG);
  if (port == 0) {
    port = new_udp_port();
    if (port == 0) {
      return ERR_USE;
    }
  } else {
    for (const UdpPcb& o : udp_pcbs_) {
      // Another endpoint of the same family on this port clashes unless both
      // have distinct specific addresses.
      if (&o != p && o.in_use && o.bound && o.local_port == port && o.local_ip.type == ip.type &&
          (o.local_ip == ip || o.local_ip.is_unspecified() || ip.is_unspecified())) {
        return ERR_USE;
      }
    }
  }
  // The endpoint is untouched until the checks pass, so a failed bind leaves it as it was. Binding
  // again keeps its place in the list.
  p->local_ip = ip;
  p->local_port = port;
  if (!p->bound) {
    p->bound = true;
    udp_list_.insert(udp_list_.begin(), h.slot);
  }
  return ERR_OK;
}

void Core::udp_recv(UdpHandle h, udp_recv_fn recv, void* arg) {
  assert_owner();
  UdpPcb* p = udp_pcb_of(h);
  QN_TCPIP_CHECK_ARG("udp_recv: invalid pcb", p, return );
  p->recv = recv;
  p->arg = arg;
}

// Skips the clash check of udp_bind and leaves the list alone. Setting 0 on a bound IPv4 endpoint
// makes it a catch-all for udp_input, which udp_bind cannot do since it replaces 0 by a free port.
void Core::udp_set_local_port(UdpHandle h, std::uint16_t port) {
  assert_owner();
  if (UdpPcb* p = udp_pcb_of(h)) {
    p->local_port = port;
  }
}

void Core::udp_remove(UdpHandle h) {
  assert_owner();
  UdpPcb* p = udp_pcb_of(h);
  QN_TCPIP_CHECK_ARG("udp_remove: invalid pcb", p, return );
  if (p->bound) {
    udp_list_.erase(std::find(udp_list_.begin(), udp_list_.end(), h.slot));
  }
  p->in_use = false;
  p->bound = false;
  ++p->gen;
}

void Core::udp_input(const IpAddr& src, const IpAddr& dst, ByteSpan datagram) {
  auto view = UdpView::checked(datagram);
  if (!view) {
    return;
  }
  const bool broadcast = dst.is_v4_broadcast();
  std::optional<std::uint16_t> found;
  // The latest bound endpoint comes first in the list, so it wins among several that match.
  for (std::uint16_t s : udp_list_) {
    const UdpPcb& p = udp_pcbs_[s];
    const bool family = p.local_ip.type == IpType::V4 || p.local_ip.type == IpType::Any;
    const bool addr =
        p.local_ip.is_unspecified() || p.local_ip == dst || (broadcast && dst.bytes[0] == 255);
    if (p.local_port == view->dst_port() && family && addr) {
      found = s;
      break;
    }
  }
  if (!found) {
    // The catch-all: the first IPv4 endpoint of port 0 takes any datagram.
    for (std::uint16_t s : udp_list_) {
      if (udp_pcbs_[s].local_port == 0 && udp_pcbs_[s].local_ip.type == IpType::V4) {
        found = s;
        break;
      }
    }
  }
  if (!found) {
    return;
  }
  const UdpPcb& p = udp_pcbs_[*found];
  // The walk over the list has ended and nothing is read after the call, so the callback can bind
  // or remove endpoints.
  if (p.recv) {
    p.recv(p.arg, {*found, p.gen}, view->payload(), src, view->src_port());
  }
}

err_t Core::udp_sendto_if_src(UdpHandle h, ByteSpan data, const IpAddr& dst, std::uint16_t port,
                              const IpAddr& src) {
  assert_owner();
  UdpPcb* p = udp_pcb_of(h);
  QN_TCPIP_CHECK_ARG("udp_sendto_if_src: invalid pcb", p, return ERR_ARG);
  // IPv6 output is left out: nothing sends IPv6 through the core.
  if (dst.type != IpType::V4 || src.type != IpType::V4) {
    return ERR_VAL;
  }
  // The first send of an unbound endpoint picks its source port, which later sends then keep.
  if (!p->bound) {
    if (const err_t err = udp_bind(h, p->local_ip, 0); err != ERR_OK) {
      return err;
    }
  }
  if (data.size() + kUdpHeaderLen > 0xFFFF) {
    return ERR_MEM;
  }
  // With 8 + 20 header bytes, 65507 data bytes just fit the limit of 65535; 65508 to 65527 end
  // here, and longer data ends in the check above.
  if (data.size() + kUdpHeaderLen + kIpv4HeaderLen > 0xFFFF) {
    return ERR_BUF;
  }
  UdpRepr udp{p->local_port, port, data};
  // The datagram has to be in the output buffer first, because output_ip4 is given only its
  // length.
  udp.emit(out_payload(), src, dst);
  output_ip4(src, dst, kProtoUdp, udp.buffer_len());
  return ERR_OK;
}

}  // namespace qn::tcpip
