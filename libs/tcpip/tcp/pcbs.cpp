// The connection table: slots, handles, the active and TIME-WAIT lists, state
// changes and reclaiming a slot when all are in use.

#include <algorithm>

#include "tcpip/assert.hpp"
#include "tcpip/core.hpp"

namespace qn::tcpip {

// Connections live in a fixed range of reusable slots, and callers hold handles that resolve only
// while the slot is in use and its generation matches. A connection is allocated off every list,
// then list_add links it and, for active and TIME-WAIT ones, indexes it by addresses and ports.
// Teardown runs the other way: unlink, empty the queues, free the slot, then report the error.
// When no slot is free, allocation reclaims closing connections and tries again.
TcpPcb* Core::pcb_of(TcpHandle h) {
  if (h.slot >= pcbs_.size()) {
    return nullptr;
  }
  TcpPcb& p = pcbs_[h.slot];
  return p.in_use && p.gen == h.gen ? &p : nullptr;
}

const TcpPcb* Core::pcb_of(TcpHandle h) const { return const_cast<Core*>(this)->pcb_of(h); }

const TcpPcb* Core::tcp_pcb(TcpHandle h) const {
  assert_owner();
  return pcb_of(h);
}

// kNoPcb gives the default handle, which tests false and which pcb_of rejects.
TcpHandle Core::handle_of(std::uint16_t slot) const {
  if (slot == kNoPcb) {
    return {};
  }
  return {slot, pcbs_[slot].gen};
}

// The index is a pointer difference, so pcb must be the table's own element, never a copy.
std::uint16_t Core::slot_of(const TcpPcb& pcb) const {
  return static_cast<std::uint16_t>(&pcb - pcbs_.data());
}

std::uint16_t Core::alloc_slot(std::size_t first, std::size_t end) {
  for (std::size_t i = first; i < end; ++i) {
    if (!pcbs_[i].in_use) {
      // The generation is read before the slot is reset to defaults, which would otherwise restart
      // it at 0 and let old handles match again.
      const std::uint16_t gen = static_cast<std::uint16_t>(pcbs_[i].gen + 1);
      pcbs_[i] = TcpPcb{};
      pcbs_[i].gen = gen;
      pcbs_[i].in_use = true;
      ++pcbs_in_use_;
      return static_cast<std::uint16_t>(i);
    }
  }
  return kNoPcb;
}

TcpPcb* Core::tcp_alloc(std::uint8_t prio) {
  std::uint16_t slot = alloc_slot(0, MEMP_NUM_TCP_PCB);
  while (slot == kNoPcb && reclaim_one()) {
    slot = alloc_slot(0, MEMP_NUM_TCP_PCB);
  }
  if (slot == kNoPcb) {
    return nullptr;
  }
  TcpPcb& p = pcbs_[slot];
  p.prio = prio;
  p.snd_buf = TCP_SND_BUF;
  // Without window scaling the window cannot exceed 16 bits; the full window
  // comes with the peer's window-scale option.
  p.rcv_wnd = p.rcv_ann_wnd = 0xFFFF;
  p.mss = 536;
  // RFC 6298 2.1: an initial RTO of 3 s, in slow ticks.
  p.rto = 3000 / kTcpSlowInterval;
  p.sv = 3000 / kTcpSlowInterval;
  p.sa = 0;
  p.rtime = -1;
  p.cwnd = 1;
  p.ssthresh = TCP_SND_BUF;
  p.tmr = tcp_ticks_;
  return &p;
}

// When every slot is taken: first retry pending FINs, then free the oldest
// TIME-WAIT connection, then abort the oldest LAST-ACK, then the oldest CLOSING
// connection, each freed without a reset. (Every connection has the same priority, so none is ever
// taken for being of lower priority than the new one.) Returns false when nothing was left to try.
bool Core::reclaim_one() {
  for (std::uint16_t s = active_head_; s != kNoPcb;) {
    TcpPcb& p = pcbs_[s];
    // The link is read first because close_shutdown_fin gets the connection before the walk goes
    // on.
    s = p.next;
    if (p.flags & tf::CLOSE_PENDING) {
      p.flags &= ~tf::CLOSE_PENDING;
      close_shutdown_fin(p);
    }
  }
  const std::size_t before = pcbs_in_use_;
  for (TcpState st : {TcpState::TimeWait, TcpState::LastAck, TcpState::Closing}) {
    kill_oldest(st);
    // kill_oldest returns nothing, so a drop in the count is what shows that a slot came free; the
    // later states are then left alone.
    if (pcbs_in_use_ < before) {
      return true;
    }
  }
  return false;
}

void Core::kill_oldest(TcpState state) {
  const std::uint16_t head = state == TcpState::TimeWait ? tw_head_ : active_head_;
  TcpPcb* oldest = nullptr;
  for (std::uint16_t s = head; s != kNoPcb; s = pcbs_[s].next) {
    TcpPcb& p = pcbs_[s];
    // Age is the ticks since the last activity: at tick 100, a tmr of 40 (age 60) beats one of 70
    // (age 30). On a tie the one further down the list wins, which was linked earlier.
    if (p.state == state && (!oldest || tcp_ticks_ - p.tmr >= tcp_ticks_ - oldest->tmr)) {
      oldest = &p;
    }
  }
  if (oldest) {
    // Nothing more is owed to the peer of a closing connection: no reset.
    abandon(*oldest, false);
  }
}

// The connection must be unlinked and its queues emptied beforehand. Clearing input_pcb_ keeps it
// from pointing at a freed slot; the other fields stay as they are until alloc_slot resets them.
void Core::tcp_free(TcpPcb& pcb) {
  QN_TCPIP_ASSERT("tcp_free: pcb still on a list", pcb.list == PcbList::None);
  QN_TCPIP_ASSERT("tcp_free: queues not empty",
                  pcb.unsent.empty() && pcb.unacked.empty() && pcb.ooseq.empty());
  if (&pcb == input_pcb_) {
    input_pcb_ = nullptr;
  }
  pcb.in_use = false;
  ++pcb.gen;
  --pcbs_in_use_;
}

ConnKey Core::key_of(const TcpPcb& pcb) const {
  return {pcb.local_ip, pcb.remote_ip, pcb.local_port, pcb.remote_port};
}

void Core::list_add(TcpPcb& pcb, PcbList list) {
  QN_TCPIP_ASSERT("list_add: pcb already on a list", pcb.list == PcbList::None);
  const std::uint16_t slot = slot_of(pcb);
  pcb.list = list;
  switch (list) {
    case PcbList::Active:
    case PcbList::TimeWait: {
      std::uint16_t& head = list == PcbList::Active ? active_head_ : tw_head_;
      pcb.prev = kNoPcb;
      pcb.next = head;
      if (head != kNoPcb) {
        pcbs_[head].prev = slot;
      }
      head = slot;
      // The key is built from the current addresses and ports, and list_remove builds it again to
      // erase the entry, so these must be set before linking and stay unchanged while linked.
      conns_.insert(key_of(pcb), slot);
      tcp_timer_needed();
      break;
    }
    case PcbList::Bound:
      bound_.push_back(slot);
      break;
    case PcbList::Listen:
      listeners_.insert(listeners_.begin(), slot);
      break;
    case PcbList::None:
      break;
  }
}

void Core::list_remove(TcpPcb& pcb) {
  const std::uint16_t slot = slot_of(pcb);
  switch (pcb.list) {
    case PcbList::Active:
    case PcbList::TimeWait: {
      std::uint16_t& head = pcb.list == PcbList::Active ? active_head_ : tw_head_;
      if (pcb.prev != kNoPcb) {
        pcbs_[pcb.prev].next = pcb.next;
      } else {
        head = pcb.next;
      }
      if (pcb.next != kNoPcb) {
        pcbs_[pcb.next].prev = pcb.prev;
      }
      pcb.prev = pcb.next = kNoPcb;
      conns_.erase(key_of(pcb));
      break;
    }
    case PcbList::Bound:
      // pcb.list vouches that the slot is present; erasing the end iterator would be undefined.
      bound_.erase(std::find(bound_.begin(), bound_.end(), slot));
      break;
    case PcbList::Listen:
      listeners_.erase(std::find(listeners_.begin(), listeners_.end(), slot));
      break;
    case PcbList::None:
      break;
  }
  pcb.list = PcbList::None;
}

void Core::set_state(TcpPcb& pcb, TcpState to) { pcb.state = to; }

// Also stops the retransmission timer (-1) and the persist timer (0), as no segment is left for
// them to resend or probe.
void Core::purge(TcpPcb& pcb) {
  reasm_.clear(pcb.ooseq);
  segs_.free_all(pcb.unsent);
  segs_.free_all(pcb.unacked);
  pcb.snd_queuelen = 0;
  pcb.rtime = -1;
  pcb.persist_backoff = 0;
}

void Core::pcb_remove(TcpPcb& pcb) {
  list_remove(pcb);
  purge(pcb);
}

// The slot and generation stay the same, so existing handles remain valid. Unlinking comes first
// because list_add asserts that the connection is on no list.
void Core::move_to_time_wait(TcpPcb& pcb) {
  pcb_remove(pcb);
  set_state(pcb, TcpState::TimeWait);
  list_add(pcb, PcbList::TimeWait);
}

void Core::abandon(TcpPcb& pcb, bool reset) {
  QN_TCPIP_ASSERT("don't call tcp_abort/tcp_abandon for listen-pcbs",
                  pcb.state != TcpState::Listen);
  // A TIME-WAIT connection goes without a reset or an error callback; its queues were emptied on
  // entering that state.
  if (pcb.state == TcpState::TimeWait) {
    list_remove(pcb);
    tcp_free(pcb);
    return;
  }
  const bool closed = pcb.state == TcpState::Closed;
  if (reset && !closed) {
    send_rst(pcb.local_ip, pcb.remote_ip, pcb.local_port, pcb.remote_port, pcb.snd_nxt,
             pcb.rcv_nxt);
  }
  // For a connection already closed, ERR_OK makes destroy skip the error callback.
  destroy(pcb, closed ? ERR_OK : ERR_ABRT);
}

void Core::destroy(TcpPcb& pcb, err_t report) {
  // The callback and its argument are copied out because the call comes after the slot is freed,
  // when the callback may already open a new connection in it. Callers must not use pcb
  // afterwards.
  const tcp_err_fn errf = pcb.errf;
  void* const arg = pcb.arg;
  pcb_remove(pcb);
  tcp_free(pcb);
  if (errf && report != ERR_OK) {
    errf(arg, report);
  }
}

std::uint32_t Core::next_iss() {
  iss_ += tcp_ticks_;
  return iss_;
}

std::uint16_t Core::new_tcp_port() {
  // 0x4000 tries cover 0xC000 to 0xFFFF once, going from 0xFFFF back to 0xC000. A port counts as
  // used if any connection or listener on a list has it, TIME-WAIT included; 0 means that none was
  // free.
  for (std::uint32_t tries = 0; tries < 0x4000; ++tries) {
    tcp_port_ = tcp_port_ == 0xFFFF ? 0xC000 : static_cast<std::uint16_t>(tcp_port_ + 1);
    bool used = false;
    for (const TcpPcb& p : pcbs_) {
      if (p.in_use && p.list != PcbList::None && p.local_port == tcp_port_) {
        used = true;
        break;
      }
    }
    if (!used) {
      return tcp_port_;
    }
  }
  return 0;
}

}  // namespace qn::tcpip
