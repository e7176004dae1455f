// The TCP timer: fast work every 250 ms, slow work every 500 ms.

#include <algorithm>

#include "tcpip/assert.hpp"
#include "tcpip/core.hpp"

namespace qn::tcpip {
namespace {

// Retransmission backoff shifts, indexed by the retransmission count.
constexpr std::uint8_t kBackoff[] = {1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7};
// Slow ticks between persist probes.
constexpr std::uint8_t kPersistBackoff[] = {3, 6, 12, 24, 48, 96, 120};

constexpr std::uint32_t ticks(std::uint32_t ms) { return ms / kTcpSlowInterval; }

}  // namespace

std::vector<TcpHandle>& Core::snapshot(std::uint16_t head) {
  // Callbacks may free any connection, so the walk goes over handles taken
  // beforehand; the vector's capacity is reserved at start.
  snapshot_.clear();
  for (std::uint16_t s = head; s != kNoPcb; s = pcbs_[s].next) {
    snapshot_.push_back(handle_of(s));
  }
  return snapshot_;
}

void Core::fast_timer() {
  for (TcpHandle h : snapshot(active_head_)) {
    TcpPcb* p = pcb_of(h);
    if (!p) {
      continue;
    }
    if (p->flags & tf::ACK_DELAY) {
      ack_now(*p);
      output(*p);
    }
    if (p->flags & tf::CLOSE_PENDING) {
      p->flags &= ~tf::CLOSE_PENDING;
      close_shutdown_fin(*p);
    }
  }
}

void Core::slow_timer() {
  ++tcp_ticks_;
  for (TcpHandle h : snapshot(active_head_)) {
    TcpPcb* p = pcb_of(h);
    if (!p) {
      continue;
    }
    if (slow_timer_one(*p)) {
      output(*p);
      continue;
    }
    // Removed by a timeout: no reset goes out, the application hears ERR_ABRT.
    destroy(*p, ERR_ABRT);
  }
  for (TcpHandle h : snapshot(tw_head_)) {
    TcpPcb* p = pcb_of(h);
    if (p && tcp_ticks_ - p->tmr > ticks(2 * TCP_MSL)) {
      list_remove(*p);
      tcp_free(*p);
    }
  }
}

bool Core::slow_timer_one(TcpPcb& pcb) {
  QN_TCPIP_ASSERT("tcp_slowtmr: active pcb->state != CLOSED", pcb.state != TcpState::Closed);
  QN_TCPIP_ASSERT("tcp_slowtmr: active pcb->state != LISTEN", pcb.state != TcpState::Listen);
  QN_TCPIP_ASSERT("tcp_slowtmr: active pcb->state != TIME-WAIT", pcb.state != TcpState::TimeWait);
  bool remove = false;
  if (pcb.nrtx >= TCP_MAXRTX) {
    remove = true;
  } else if (pcb.persist_backoff > 0) {
    persist_tick(pcb, remove);
  } else {
    if (pcb.rtime >= 0 && pcb.rtime < 0x7FFF) {
      ++pcb.rtime;
    }
    if (pcb.rtime >= pcb.rto && !pcb.unacked.empty()) {
      // RFC 6298 5.5: back the timer off; RFC 5681 3.1 (4): one segment of
      // congestion window, half the flight as the new threshold.
      const std::uint8_t shift = kBackoff[std::min<std::size_t>(pcb.nrtx, std::size(kBackoff) - 1)];
      pcb.rto = std::min<std::int32_t>(((pcb.sa >> 3) + pcb.sv) << shift, 0x7FFF);
      pcb.rtime = 0;
      if (pcb.flags & tf::IN_RECOVERY) {
        // RFC 6582 4: the timeout ends fast recovery; the window it inflated
        // goes first, and duplicates of what was sent before start none.
        pcb.flags &= ~tf::IN_RECOVERY;
        pcb.cwnd = pcb.ssthresh;
      }
      pcb.recover = pcb.snd_nxt;
      pcb.dupacks = 0;
      const std::uint32_t eff_wnd = std::min(pcb.cwnd, pcb.snd_wnd);
      pcb.ssthresh = std::max<std::uint32_t>(eff_wnd / 2, 2u * pcb.mss);
      pcb.cwnd = pcb.mss;
      pcb.bytes_acked = 0;
      rexmit_rto(pcb);
    }
  }
  const std::uint32_t idle = tcp_ticks_ - pcb.tmr;
  if (pcb.state == TcpState::FinWait2 && (pcb.flags & tf::RX_CLOSED) &&
      idle > ticks(TCP_FIN_WAIT_TIMEOUT)) {
    remove = true;
  }
  if (!pcb.ooseq.empty() && idle >= static_cast<std::uint32_t>(pcb.rto) * TCP_OOSEQ_TIMEOUT) {
    reasm_.clear(pcb.ooseq);
  }
  if (pcb.state == TcpState::SynReceived && idle > ticks(TCP_SYN_RCVD_TIMEOUT)) {
    remove = true;
  }
  if (pcb.state == TcpState::LastAck && idle > ticks(2 * TCP_MSL)) {
    remove = true;
  }
  return !remove;
}

void Core::persist_tick(TcpPcb& pcb, bool& remove) {
  if (pcb.persist_probe >= TCP_MAXRTX) {
    remove = true;
    return;
  }
  const std::uint8_t wait = kPersistBackoff[pcb.persist_backoff - 1];
  if (pcb.persist_cnt < wait) {
    ++pcb.persist_cnt;
  }
  if (pcb.persist_cnt < wait) {
    return;
  }
  bool next_slot = true;
  if (pcb.snd_wnd == 0) {
    zero_window_probe(pcb);
  } else if (split_unsent_head(pcb, pcb.snd_wnd)) {
    // The window opened a little: send what fits. Sending stops the persist timer.
    output(pcb);
    next_slot = pcb.persist_backoff != 0;
  }
  if (next_slot) {
    pcb.persist_cnt = 0;
    if (pcb.persist_backoff < std::size(kPersistBackoff)) {
      ++pcb.persist_backoff;
    }
  }
}

}  // namespace qn::tcpip
