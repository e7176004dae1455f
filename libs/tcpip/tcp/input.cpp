// TCP input: finding the connection or listener, the state machine, ACK
// processing and the receive queue.

#include <algorithm>
#include <cstring>

#include "tcpip/assert.hpp"
#include "tcpip/core.hpp"

namespace qn::tcpip {
namespace {

// RFC 5681 3.1: IW = min(4 * MSS, max(2 * MSS, 4380)).
std::uint32_t initial_cwnd(std::uint16_t mss) {
  return std::min<std::uint32_t>(4u * mss, std::max<std::uint32_t>(2u * mss, 4380));
}

constexpr std::uint32_t kCwndLimit = 1u << 30;

}  // namespace

void Core::tcp_input(const IpAddr& src, const IpAddr& dst, ByteSpan segment) {
  auto view = TcpView::checked(segment);
  if (!view || dst.is_v4_broadcast() || dst.is_v4_multicast()) {
    return;
  }
  const SegmentIn in{src, dst, TcpRepr::parse(*view)};
  const TcpRepr& seg = in.tcp;

  // An existing connection first: its four-tuple, active or in TIME-WAIT. A new
  // connection's SYN that ends a TIME-WAIT one goes on to the listeners.
  const std::uint16_t slot = conns_.find({dst, src, seg.dst_port, seg.src_port});
  if (slot != ConnTable::kNone) {
    TcpPcb& pcb = pcbs_[slot];
    if (pcb.state != TcpState::TimeWait) {
      connection_input(pcb, in);
      return;
    }
    if (!timewait_input(pcb, in)) {
      return;
    }
  }
  // A listener of that port and address; found ones move to the front.
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    TcpPcb& l = pcbs_[listeners_[i]];
    const bool addr_ok =
        l.local_ip.type == IpType::Any ||
        (l.local_ip.type == IpType::V4 && (l.local_ip.is_unspecified() || l.local_ip == dst));
    if (l.local_port == seg.dst_port && addr_ok) {
      std::rotate(listeners_.begin(), listeners_.begin() + static_cast<std::ptrdiff_t>(i),
                  listeners_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      listen_input(l, in);
      return;
    }
  }
  // The catch-all: the first IPv4 listener of port 0 takes any segment.
  for (std::uint16_t s : listeners_) {
    TcpPcb& l = pcbs_[s];
    if (l.local_port == 0 && l.local_ip.type == IpType::V4) {
      listen_input(l, in);
      return;
    }
  }
  if (!(seg.flags & tcp_flag::RST)) {
    send_rst(dst, src, seg.dst_port, seg.src_port, seg.ack, seg.seq + seg.seq_len());
  }
}

void Core::listen_input(TcpPcb& listener, const SegmentIn& in) {
  const TcpRepr& seg = in.tcp;
  if (seg.flags & tcp_flag::RST) {
    return;
  }
  if (seg.flags & tcp_flag::ACK) {
    // RFC 9293 3.10.7.2: an ACK to a listener gets <SEQ=SEG.ACK><CTL=RST>.
    send_rst(in.dst, in.src, seg.dst_port, seg.src_port, seg.ack, seg.seq + seg.seq_len());
    return;
  }
  if (!(seg.flags & tcp_flag::SYN)) {
    return;
  }
  const TcpHandle lh = handle_of(slot_of(listener));
  TcpPcb* npcb = tcp_alloc(listener.prio);
  if (!npcb) {
    if (TcpPcb* l = pcb_of(lh); l && l->accept) {
      l->accept(l->arg, TcpHandle{}, ERR_MEM);
    }
    return;
  }
  TcpPcb& p = *npcb;
  p.local_ip = in.dst;
  p.local_port = listener.local_port != 0 ? listener.local_port : seg.dst_port;
  p.remote_ip = in.src;
  p.remote_port = seg.src_port;
  set_state(p, TcpState::SynReceived);
  p.rcv_nxt = seg.seq + 1;
  p.rcv_ann_right_edge = p.rcv_nxt;
  p.snd_wl1 = seg.seq - 1;  // so that the first ACK updates the window
  p.arg = listener.arg;
  p.listener = lh;
  const std::uint32_t iss = next_iss();
  p.snd_nxt = p.lastack = p.snd_lbb = p.snd_wl2 = SeqNum(iss);
  p.recover = p.sack_high = p.rexmit_mark = SeqNum(iss);
  list_add(p, PcbList::Active);

  if (seg.mss) {
    p.mss = (*seg.mss == 0 || *seg.mss > TCP_MSS) ? TCP_MSS : *seg.mss;
  }
  if (seg.window_scale) {
    // RFC 7323 2.3: a shift above 14 is taken as 14.
    p.snd_scale = std::min<std::uint8_t>(*seg.window_scale, 14);
    p.rcv_scale = TCP_RCV_SCALE;
    p.flags |= tf::WND_SCALE;
    p.rcv_wnd = p.rcv_ann_wnd = TCP_WND;
  }
  if (seg.sack_permitted) {
    p.flags |= tf::SACK;
  }
  // The window of a SYN is never scaled (RFC 7323 2.2).
  p.snd_wnd = p.snd_wnd_max = seg.window;
  if (netif_) {
    p.mss = std::min<std::uint16_t>(p.mss, static_cast<std::uint16_t>(netif_->config.mtu - 40));
  }
  if (enqueue_flags(p, tcp_flag::SYN) != ERR_OK) {
    abandon(p, false);
    return;
  }
  output(p);
}

bool Core::timewait_input(TcpPcb& pcb, const SegmentIn& in) {
  const TcpRepr& seg = in.tcp;
  if (seg.flags & tcp_flag::RST) {
    return false;
  }
  if (seg.flags & tcp_flag::SYN) {
    // RFC 1122 4.2.2.13: a SYN beyond every sequence number of the old
    // connection cannot be mistaken for one of its segments, so the peer may
    // reuse the four-tuple at once, as a kernel reusing its port does.
    if (!(seg.flags & tcp_flag::ACK) && seg.seq > pcb.rcv_nxt) {
      abandon(pcb, false);
      return true;
    }
    // What is left of the window, RCV.NXT itself, keeps the reset RFC 793 gives
    // a SYN in the window.
    if (seq_between(seg.seq, pcb.rcv_nxt, pcb.rcv_nxt + pcb.rcv_wnd)) {
      send_rst(pcb.local_ip, pcb.remote_ip, pcb.local_port, pcb.remote_port, seg.ack,
               seg.seq + seg.seq_len());
      return false;
    }
  } else if (seg.flags & tcp_flag::FIN) {
    // A retransmitted FIN restarts the 2 MSL wait (RFC 9293 3.10.7.4).
    pcb.tmr = tcp_ticks_;
  }
  if (seg.seq_len() > 0) {
    ack_now(pcb);
    output(pcb);
  }
  return false;
}

void Core::connection_input(TcpPcb& pcb, const SegmentIn& in) {
  const TcpHandle h = handle_of(slot_of(pcb));
  if (!(pcb.flags & tf::RX_CLOSED)) {
    pcb.tmr = tcp_ticks_;
  }
  pcb.persist_probe = 0;
  input_pcb_ = &pcb;
  InputEvents ev;
  const bool alive = process(pcb, in, ev) && deliver(h, ev);
  reasm_.release(ev.ready);
  input_pcb_ = nullptr;
  if (alive) {
    if (TcpPcb* p = pcb_of(h)) {
      output_after_input(*p);
    }
  }
}

bool Core::process(TcpPcb& pcb, const SegmentIn& in, InputEvents& ev) {
  const TcpRepr& seg = in.tcp;
  const std::uint8_t flags = seg.flags;

  if (flags & tcp_flag::RST) {
    // RFC 5961 3.2: only a RST at exactly RCV.NXT resets; one elsewhere in the
    // window gets a challenge ACK; anything else is ignored.
    if (seg.seq == pcb.rcv_nxt) {
      ev.reset = true;
      pcb.flags &= ~tf::ACK_DELAY;
    } else if (seq_between(seg.seq, pcb.rcv_nxt, pcb.rcv_nxt + pcb.rcv_wnd)) {
      ack_now(pcb);
    }
    return true;
  }
  if ((flags & tcp_flag::SYN) && pcb.state != TcpState::SynReceived) {
    // RFC 5961 4.2: a SYN on a synchronised connection is answered with an ACK.
    ack_now(pcb);
    return true;
  }

  switch (pcb.state) {
    case TcpState::SynReceived: {
      if (flags & tcp_flag::ACK) {
        if (!(seg.ack > pcb.lastack && seg.ack <= pcb.snd_nxt)) {
          // RFC 9293 3.10.7.3: an unacceptable ACK in SYN-RECEIVED gets a reset.
          send_rst(pcb.local_ip, pcb.remote_ip, pcb.local_port, pcb.remote_port, seg.ack,
                   seg.seq + seg.seq_len());
          return true;
        }
        set_state(pcb, TcpState::Established);
        // The handshake is complete: only now is the application asked.
        const TcpHandle h = handle_of(slot_of(pcb));
        TcpPcb* listener = pcb_of(pcb.listener);
        const err_t err =
            listener && listener->accept ? listener->accept(pcb.arg, h, ERR_OK) : ERR_VAL;
        TcpPcb* p = pcb_of(h);
        if (err != ERR_OK) {
          if (err != ERR_ABRT && p) {
            tcp_abort(h);
          }
          return false;
        }
        if (!p) {
          return false;
        }
        receive(*p, in, ev);
        p->cwnd = initial_cwnd(p->mss);
        if (ev.got_fin) {
          ack_now(*p);
          set_state(*p, TcpState::CloseWait);
        }
      } else if ((flags & tcp_flag::SYN) && seg.seq == pcb.rcv_nxt - 1) {
        // The SYN again: our SYN-ACK was lost.
        rexmit(pcb);
      }
      return true;
    }
    case TcpState::Established:
    case TcpState::CloseWait:
      receive(pcb, in, ev);
      if (ev.got_fin) {
        ack_now(pcb);
        set_state(pcb, TcpState::CloseWait);
      }
      return true;
    case TcpState::FinWait1: {
      receive(pcb, in, ev);
      const bool fin_acked =
          (flags & tcp_flag::ACK) && seg.ack == pcb.snd_nxt && pcb.unsent.empty();
      if (ev.got_fin) {
        ack_now(pcb);
        if (fin_acked) {
          move_to_time_wait(pcb);
        } else {
          set_state(pcb, TcpState::Closing);
        }
      } else if (fin_acked) {
        set_state(pcb, TcpState::FinWait2);
      }
      return true;
    }
    case TcpState::FinWait2:
      receive(pcb, in, ev);
      if (ev.got_fin) {
        ack_now(pcb);
        move_to_time_wait(pcb);
      }
      return true;
    case TcpState::Closing:
      receive(pcb, in, ev);
      if ((flags & tcp_flag::ACK) && seg.ack == pcb.snd_nxt && pcb.unsent.empty()) {
        move_to_time_wait(pcb);
      }
      return true;
    case TcpState::LastAck:
      receive(pcb, in, ev);
      if ((flags & tcp_flag::ACK) && seg.ack == pcb.snd_nxt && pcb.unsent.empty()) {
        ev.closed = true;
      }
      return true;
    case TcpState::Closed:
    case TcpState::Listen:
    case TcpState::SynSent:
    case TcpState::TimeWait:
      QN_TCPIP_ASSERT("tcp_input: active pcb->state != CLOSED", false);
  }
  return true;
}

void Core::receive(TcpPcb& pcb, const SegmentIn& in, InputEvents& ev) {
  if (in.tcp.flags & tcp_flag::ACK) {
    receive_ack(pcb, in, ev);
  }
  const std::uint32_t seg_len = in.tcp.seq_len();
  // Data is taken until our FIN's predecessor states: after the peer's FIN
  // (CLOSE-WAIT, CLOSING, LAST-ACK) nothing more can come.
  const bool takes_data = pcb.state == TcpState::Established || pcb.state == TcpState::FinWait1 ||
                          pcb.state == TcpState::FinWait2;
  if (seg_len > 0 && takes_data) {
    receive_data(pcb, in, ev);
  } else {
    // RFC 9293 3.10.7.4: an unacceptable segment is answered with an ACK. An
    // empty one at RCV.NXT is acceptable even with a zero window.
    const SeqNum seq = in.tcp.seq;
    const bool acceptable =
        seq == pcb.rcv_nxt ||
        (pcb.rcv_wnd > 0 && seq_between(seq, pcb.rcv_nxt, pcb.rcv_nxt + (pcb.rcv_wnd - 1)));
    if (!acceptable || seg_len > 0) {
      ack_now(pcb);
    }
  }
}

void Core::receive_ack(TcpPcb& pcb, const SegmentIn& in, InputEvents& ev) {
  const TcpRepr& seg = in.tcp;
  const SeqNum ackno = seg.ack;
  const std::uint32_t wnd = (seg.flags & tcp_flag::SYN)
                                ? seg.window
                                : static_cast<std::uint32_t>(seg.window) << pcb.snd_scale;
  const SeqNum right_wnd_edge = pcb.snd_wl2 + pcb.snd_wnd;

  // RFC 9293 3.10.7.4: take the window from the newest segment.
  if (pcb.snd_wl1 < seg.seq || (pcb.snd_wl1 == seg.seq && pcb.snd_wl2 < ackno) ||
      (pcb.snd_wl2 == ackno && wnd > pcb.snd_wnd)) {
    pcb.snd_wnd = wnd;
    pcb.snd_wnd_max = std::max(pcb.snd_wnd_max, wnd);
    pcb.snd_wl1 = seg.seq;
    pcb.snd_wl2 = ackno;
    if (pcb.snd_wnd != 0 && pcb.persist_backoff > 0) {
      pcb.persist_backoff = 0;
    }
  }

  const SackReport sack = read_sack(pcb, seg);
  if (ackno <= pcb.lastack) {
    // RFC 5681 2: a duplicate ACK acknowledges SND.UNA again while data is
    // outstanding, carries no data and leaves the window alone. With SACK an ACK
    // that reports data held beyond what earlier blocks reported counts as well,
    // whatever else it carries (RFC 6675 2): a receiver that grows its buffer
    // announces a larger window with every segment it holds out of order.
    const bool outstanding = pcb.rtime >= 0 && ackno == pcb.lastack;
    const bool plain_dup = seg.seq_len() == 0 && pcb.snd_wl2 + pcb.snd_wnd == right_wnd_edge;
    if (outstanding && (plain_dup || sack.advanced > 0)) {
      count_dupack(pcb, sack);
    } else if (!(pcb.flags & tf::SACK)) {
      // Without SACK any other segment ends a run of duplicates. With it only a
      // cumulative ACK does (RFC 6675 5 (3)): the peer's data segments in between
      // say nothing about the hole.
      pcb.dupacks = 0;
    }
    return;
  }
  if (ackno > pcb.snd_nxt) {
    // RFC 9293 3.10.7.4: it acknowledges something not yet sent.
    send_empty_ack(pcb);
    return;
  }

  // New data acknowledged. In fast recovery an ACK below the recovery point
  // shows the next hole: it is sent again at once and recovery goes on
  // (NewReno, RFC 6582 3.2 step 3); a full ACK ends recovery (RFC 5681 3.2 step 6).
  const bool partial = (pcb.flags & tf::IN_RECOVERY) && ackno < pcb.recover;
  if ((pcb.flags & tf::IN_RECOVERY) && !partial) {
    pcb.flags &= ~tf::IN_RECOVERY;
    pcb.cwnd = pcb.ssthresh;
    pcb.bytes_acked = 0;
  }
  pcb.nrtx = 0;
  pcb.rto = (pcb.sa >> 3) + pcb.sv;
  pcb.dupacks = 0;
  const std::uint32_t acked = ackno - pcb.lastack;
  pcb.lastack = ackno;
  // The marks never fall behind SND.UNA, so that comparing them modulo 2^32
  // stays meaningful however long the connection runs.
  pcb.sack_high = seq_max(pcb.sack_high, ackno);
  pcb.recover = seq_max(pcb.recover, ackno);
  if (partial) {
    pcb.cwnd = pcb.cwnd > acked ? pcb.cwnd - acked + pcb.mss : pcb.mss;
  } else if (pcb.state >= TcpState::Established && pcb.cwnd < kCwndLimit) {
    if (pcb.cwnd < pcb.ssthresh) {
      // Slow start with appropriate byte counting, L = 2 (RFC 3465 2.2).
      pcb.cwnd += std::min<std::uint32_t>(acked, 2u * pcb.mss);
    } else {
      // Congestion avoidance: one MSS per window of acknowledged bytes.
      pcb.bytes_acked += acked;
      if (pcb.bytes_acked >= pcb.cwnd) {
        pcb.bytes_acked -= pcb.cwnd;
        pcb.cwnd += pcb.mss;
      }
    }
  }
  free_acked(pcb, pcb.unacked, ackno, ev);
  // After a retransmission timeout the unsent queue starts with segments that
  // were sent before, and the peer may acknowledge them now.
  free_acked(pcb, pcb.unsent, ackno, ev);
  pcb.rtime = pcb.unacked.empty() ? -1 : 0;
  update_rtt(pcb, ackno);
  if (partial) {
    rexmit(pcb);
  } else if (sack.advanced > 0 && !pcb.unacked.empty()) {
    // The ACK that moves SND.UNA may be the first to show a new hole (RFC 6675 2).
    count_dupack(pcb, sack);
  }
}

void Core::count_dupack(TcpPcb& pcb, const SackReport& sack) {
  if (pcb.flags & tf::IN_RECOVERY) {
    // RFC 5681 3.2 step 4: each further duplicate inflates the window by what
    // left the network. SACK tells how much: one duplicate may stand for many
    // segments when the receiver combines them.
    if (pcb.cwnd < kCwndLimit) {
      pcb.cwnd += std::max<std::uint32_t>(sack.advanced, pcb.mss);
    }
    // The segment at SND.UNA went again when SND.NXT was rexmit_mark. More than
    // two segments sent after it held, and the hole still open: it was lost too.
    if (pcb.sack_high > pcb.rexmit_mark + 2u * pcb.mss) {
      rexmit(pcb);
    }
    return;
  }
  if (pcb.dupacks < 0xFF) {
    ++pcb.dupacks;
  }
  // RFC 6675 4, IsLost: more than two segments held above SND.UNA show the loss
  // as surely as the third duplicate, which a receiver that combines its
  // duplicate ACKs may never send.
  if (pcb.dupacks >= 3 || sack.held > 2u * pcb.mss) {
    rexmit_fast(pcb, sack.held);
  }
}

void Core::free_acked(TcpPcb& pcb, SegQueue& q, SeqNum ackno, InputEvents& ev) {
  while (!q.empty() && segs_[q.head].end() <= ackno) {
    const std::uint32_t i = segs_.pop_front(q);
    QN_TCPIP_ASSERT("tcp_receive: snd_queuelen underflow", pcb.snd_queuelen > 0);
    --pcb.snd_queuelen;
    ev.acked += segs_[i].len;
    pcb.snd_buf += segs_[i].len;
    segs_.free(i);
  }
}

Core::SackReport Core::read_sack(TcpPcb& pcb, const TcpRepr& seg) {
  // Only blocks above the cumulative ACK and within what was sent count; a
  // D-SACK block (RFC 2883) reports a duplicate below it.
  const SeqNum reported = seq_max(pcb.sack_high, seg.ack);
  SackReport r;
  for (std::uint8_t b = 0; b < seg.sack_count; ++b) {
    const SackBlock& blk = seg.sack[b];
    if (blk.left < blk.right && blk.left >= seg.ack && blk.right <= pcb.snd_nxt) {
      r.held += blk.right - blk.left;
      pcb.sack_high = seq_max(pcb.sack_high, blk.right);
    }
  }
  if (pcb.sack_high > reported) {
    r.advanced = pcb.sack_high - reported;
  }
  return r;
}

void Core::update_rtt(TcpPcb& pcb, SeqNum ackno) {
  // RFC 6298 2.3 in slow ticks; Karn's rule holds because a retransmission
  // clears rttest.
  if (pcb.rttest == 0 || !(pcb.rtseq < ackno)) {
    return;
  }
  std::int32_t m = static_cast<std::int32_t>(tcp_ticks_ - pcb.rttest);
  m -= pcb.sa >> 3;
  pcb.sa += m;
  if (m < 0) {
    m = -m;
  }
  m -= pcb.sv >> 2;
  pcb.sv += m;
  pcb.rto = (pcb.sa >> 3) + pcb.sv;
  pcb.rttest = 0;
}

void Core::receive_data(TcpPcb& pcb, const SegmentIn& in, InputEvents& ev) {
  SeqNum seq = in.tcp.seq;
  ByteSpan data = in.tcp.payload;
  bool fin = (in.tcp.flags & tcp_flag::FIN) != 0;

  // Trim what was received already (RFC 9293 3.10.7.4).
  if (seq < pcb.rcv_nxt) {
    const std::uint32_t old = pcb.rcv_nxt - seq;
    if (old >= data.size() + (fin ? 1 : 0)) {
      ack_now(pcb);
      return;
    }
    data = data.subspan(std::min<std::size_t>(old, data.size()));
    seq = pcb.rcv_nxt;
  }
  // Beyond the window: not acceptable, answer with an ACK.
  const std::uint32_t offset = seq - pcb.rcv_nxt;
  if (offset >= pcb.rcv_wnd) {
    ack_now(pcb);
    return;
  }
  // Cut at the right edge; a FIN needs room of its own.
  const std::uint32_t room = pcb.rcv_wnd - offset;
  if (data.size() >= room) {
    if (data.size() > room) {
      data = data.first(room);
    }
    fin = false;
  }

  if (seq != pcb.rcv_nxt) {
    // Out of order: keep it and send a duplicate ACK at once (RFC 5681 4.2),
    // with SACK blocks for what is held, when the segment (or its batch) is done.
    reasm_.insert(pcb.ooseq, seq, data, fin);
    pcb.flags |= tf::SACK_OWED;
    return;
  }

  const bool had_ooseq = !pcb.ooseq.empty();
  const std::uint32_t len = static_cast<std::uint32_t>(data.size()) + (fin ? 1 : 0);
  ev.data = data;
  pcb.rcv_nxt += len;
  pcb.rcv_wnd -= len;
  if (fin) {
    ev.got_fin = true;
    // Everything before the FIN is in; nothing after it can be.
    reasm_.clear(pcb.ooseq);
  } else if (had_ooseq) {
    Ready ready = reasm_.take_ready(pcb.ooseq, pcb.rcv_nxt);
    QN_TCPIP_ASSERT("tcp_receive: ooseq beyond the window", ready.len <= pcb.rcv_wnd);
    pcb.rcv_nxt += ready.len;
    pcb.rcv_wnd -= ready.len;
    ev.ready = ready.segments;
    ev.got_fin = ready.fin;
  }
  update_rcv_ann_wnd(pcb);
  if (had_ooseq) {
    // RFC 5681 4.2: acknowledge at once a segment that fills a gap.
    ack_now(pcb);
  } else {
    ack_delayed(pcb);
  }
}

void Core::ack_delayed(TcpPcb& pcb) {
  // Every second segment is acknowledged at once, else at the next fast tick.
  if (pcb.flags & tf::ACK_DELAY) {
    pcb.flags &= ~tf::ACK_DELAY;
    ack_now(pcb);
  } else {
    pcb.flags |= tf::ACK_DELAY;
  }
}

bool Core::deliver(TcpHandle h, InputEvents& ev) {
  TcpPcb* p = pcb_of(h);
  if (!p) {
    return false;
  }
  if (ev.reset) {
    destroy(*p, ERR_RST);
    return false;
  }
  for (std::uint32_t acked = ev.acked; acked > 0;) {
    const auto n = static_cast<std::uint16_t>(std::min<std::uint32_t>(acked, 0xFFFF));
    acked -= n;
    if (p->sent) {
      if (p->sent(p->arg, h, n) == ERR_ABRT || !(p = pcb_of(h))) {
        return false;
      }
    }
  }
  if (ev.closed) {
    // Our FIN was acknowledged in LAST-ACK: the connection is done.
    destroy(*p, (p->flags & tf::RX_CLOSED) ? ERR_OK : ERR_CLSD);
    return false;
  }
  if (!ev.data.empty() || !ev.ready.empty()) {
    if (p->flags & tf::RX_CLOSED) {
      // Data after tcp_close: tell the peer it was not taken.
      abandon(*p, true);
      return false;
    }
    if (!ev.data.empty() && !deliver_data(h, ev.data)) {
      return false;
    }
    for (std::uint32_t i = ev.ready.head; i != kNoSegment; i = segs_[i].next) {
      if (segs_[i].len > 0 && !deliver_data(h, {segs_[i].data, segs_[i].len})) {
        return false;
      }
    }
    p = pcb_of(h);
  }
  if (ev.got_fin) {
    // The FIN took one byte of the window; give it back.
    if (p->rcv_wnd != wnd_max(*p)) {
      ++p->rcv_wnd;
    }
    if (p->recv) {
      if (p->recv(p->arg, h, nullptr, ERR_OK) == ERR_ABRT) {
        return false;
      }
    } else {
      // Nobody reads: finish the close ourselves.
      tcp_close(h);
    }
  }
  return pcb_of(h) != nullptr;
}

bool Core::deliver_data(TcpHandle h, ByteSpan data) {
  TcpPcb* p = pcb_of(h);
  if (!p) {
    return false;
  }
  if (!p->recv) {
    // Nobody reads: take the bytes back into the window at once.
    tcp_recved(h, static_cast<std::uint16_t>(data.size()));
    return true;
  }
  const ByteSpan block = data;
  const err_t err = p->recv(p->arg, h, &block, ERR_OK);
  return err != ERR_ABRT && pcb_of(h) != nullptr;
}

}  // namespace qn::tcpip
