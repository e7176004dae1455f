#include "tcpip/core.hpp"

#include "tcpip/assert.hpp"
#include "tcpip/wire/ipv4.hpp"

namespace qn::tcpip {
namespace {

// a is at or after b, modulo 2^32.
bool time_reached(std::uint32_t now, std::uint32_t due) {
  return static_cast<std::int32_t>(now - due) >= 0;
}

}  // namespace

Core::Core(std::uint32_t now, std::uint32_t random)
    : owner_(std::this_thread::get_id()),
      now_(now),
      out_buf_(new std::uint8_t[kOutBufferSize]),
      pcbs_(MEMP_NUM_TCP_PCB + MEMP_NUM_TCP_PCB_LISTEN),
      // The ephemeral ranges start at a random point of 0xC000..0xFFFF.
      tcp_port_(static_cast<std::uint16_t>(random | 0xC000)),
      udp_port_(static_cast<std::uint16_t>((random >> 16) | 0xC000)) {
  listeners_.reserve(MEMP_NUM_TCP_PCB_LISTEN);
  bound_.reserve(pcbs_.size());
  snapshot_.reserve(pcbs_.size());
  deferred_.reserve(pcbs_.size());
  udp_list_.reserve(MEMP_NUM_UDP_PCB);
  nd_timer_due_ = now + kNd6TimerInterval;
}

Core::~Core() = default;

void Core::assert_owner() const {
  QN_TCPIP_ASSERT("core called from a thread that does not own it",
                  std::this_thread::get_id() == owner_);
}

void Core::netif_add(const NetifConfig& config) {
  assert_owner();
  QN_TCPIP_ASSERT("single netif already set", !netif_);
  netif_ = Netif{config, false};
}

void Core::netif_set_up() {
  assert_owner();
  if (netif_) {
    netif_->up = true;
  }
}

void Core::netif_set_down() {
  assert_owner();
  if (netif_) {
    netif_->up = false;
  }
}

void Core::netif_remove() {
  assert_owner();
  netif_.reset();
}

err_t Core::ip_input(ByteSpan packet, std::uint32_t now) {
  assert_owner();
  now_ = now;
  // IPv6 never reaches the core (the stack thread answers or drops it first), so
  // only IPv4 is taken apart; everything else is dropped.
  auto view = Ipv4View::checked(packet);
  if (!view || !netif_ || !netif_->up) {
    return ERR_OK;
  }
  const IpAddr dst = view->dst();
  const IpAddr src = view->src();
  const IpAddr& own = netif_->config.ip4;
  bool accepted;
  if (dst.is_v4_multicast()) {
    accepted = !own.is_unspecified();
  } else {
    // The interface without an address takes every destination.
    accepted = own.is_unspecified() || dst == own || dst.is_v4_broadcast();
  }
  if (!accepted || src.is_v4_broadcast() || src.is_v4_multicast() || view->is_fragment()) {
    return ERR_OK;
  }
  switch (view->protocol()) {
    case kProtoTcp:
      tcp_input(src, dst, view->payload());
      break;
    case kProtoUdp:
      udp_input(src, dst, view->payload());
      break;
    default:
      // No ICMP: no answer for any other protocol.
      break;
  }
  return ERR_OK;
}

void Core::output_ip4(const IpAddr& src, const IpAddr& dst, std::uint8_t protocol,
                      std::size_t payload_len) {
  if (!netif_ || !netif_->config.output_ip4) {
    return;
  }
  const std::uint8_t ttl = protocol == kProtoTcp ? TCP_TTL : UDP_TTL;
  Ipv4Repr ip{src, dst, protocol, ttl, ip_id_++, payload_len};
  ip.emit(out_buf_.get());
  netif_->config.output_ip4(netif_->config.state, {out_buf_.get(), kIpv4HeaderSpace + payload_len});
}

void Core::sys_check_timeouts(std::uint32_t now) {
  assert_owner();
  now_ = now;
  if (reasm_.take_exhausted()) {
    // Receive buffers ran out: give back the out-of-order data of the first
    // connection that holds some.
    for (std::uint16_t s = active_head_; s != kNoPcb; s = pcbs_[s].next) {
      if (!pcbs_[s].ooseq.empty()) {
        reasm_.clear(pcbs_[s].ooseq);
        break;
      }
    }
  }
  for (;;) {
    const bool tcp_due = tcp_timer_due_ && time_reached(now, *tcp_timer_due_);
    const bool nd_due = nd_timer_due_ && time_reached(now, *nd_timer_due_);
    if (!tcp_due && !nd_due) {
      return;
    }
    if (tcp_due && (!nd_due || time_reached(*nd_timer_due_, *tcp_timer_due_))) {
      tcp_timer_due_.reset();
      tcp_tmr();
      if (active_head_ != kNoPcb || tw_head_ != kNoPcb) {
        tcp_timer_due_ = now_ + TCP_TMR_INTERVAL;
      } else {
        tcp_timer_active_ = false;
      }
    } else {
      // The neighbour-discovery timer. With the interface's only IPv6 address
      // unspecified, each router solicitation it would try fails for want of a
      // source address, so a tick sends nothing; it keeps its period.
      const std::uint32_t due = *nd_timer_due_ + kNd6TimerInterval;
      nd_timer_due_ = time_reached(now, due) ? now + kNd6TimerInterval : due;
    }
  }
}

std::optional<std::uint32_t> Core::poll_at() const {
  if (tcp_timer_due_ && nd_timer_due_) {
    return time_reached(*nd_timer_due_, *tcp_timer_due_) ? *tcp_timer_due_ : *nd_timer_due_;
  }
  return tcp_timer_due_ ? tcp_timer_due_ : nd_timer_due_;
}

void Core::reset_timeouts() {
  assert_owner();
  tcp_timer_due_.reset();
  nd_timer_due_.reset();
  tcp_timer_active_ = false;
}

void Core::tcp_timer_needed() {
  if (!tcp_timer_active_ && (active_head_ != kNoPcb || tw_head_ != kNoPcb)) {
    tcp_timer_active_ = true;
    tcp_timer_due_ = now_ + TCP_TMR_INTERVAL;
  }
}

void Core::tcp_tmr() {
  fast_timer();
  // The slow work runs on every second tick, starting with the first.
  if (++tcp_timer_ctr_ & 1) {
    slow_timer();
  }
}

}  // namespace qn::tcpip
