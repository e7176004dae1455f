// TCP output: queueing written bytes, sending what the windows allow, ACKs,
// resets, retransmissions and window probes.

#include <algorithm>
#include <cstring>

#include "tcpip/assert.hpp"
#include "tcpip/core.hpp"
#include "tcpip/wire/ipv4.hpp"

namespace qn::tcpip {

err_t Core::tcp_write(TcpHandle h, const void* data, std::uint16_t len, std::uint8_t apiflags) {
  assert_owner();
  TcpPcb* pp = pcb_of(h);
  QN_TCPIP_CHECK_ARG("tcp_write: invalid pcb", pp, return ERR_ARG);
  QN_TCPIP_CHECK_ARG("tcp_write: arg == NULL", data || len == 0, return ERR_ARG);
  TcpPcb& pcb = *pp;
  if (pcb.state != TcpState::Established && pcb.state != TcpState::CloseWait &&
      pcb.state != TcpState::SynSent && pcb.state != TcpState::SynReceived) {
    return ERR_CONN;
  }
  if (len == 0) {
    return ERR_OK;
  }
  if (len > pcb.snd_buf) {
    pcb.flags |= tf::NAGLE_MEM_ERR;
    return ERR_MEM;
  }
  // Segments no longer than half the largest window the peer offered.
  std::uint32_t mss_local = std::min<std::uint32_t>(pcb.mss, pcb.snd_wnd_max / 2);
  if (mss_local == 0) {
    mss_local = pcb.mss;
  }
  // Fill the last unsent segment first, then new ones.
  const std::uint32_t last = pcb.unsent.tail;
  std::uint32_t space = 0;
  if (last != kNoSegment && !(segs_[last].flags & (tcp_flag::SYN | tcp_flag::FIN)) &&
      segs_[last].len < mss_local) {
    space = mss_local - segs_[last].len;
  }
  const std::uint32_t into_last = std::min<std::uint32_t>(space, len);
  const std::uint32_t rest = len - into_last;
  const std::uint32_t need = (rest + mss_local - 1) / mss_local;
  if (pcb.snd_queuelen + need > TCP_SND_QUEUELEN || segs_.in_use() + need > MEMP_NUM_TCP_SEG) {
    pcb.flags |= tf::NAGLE_MEM_ERR;
    return ERR_MEM;
  }

  const auto* src = static_cast<const std::uint8_t*>(data);
  if (into_last > 0) {
    Segment& s = segs_[last];
    std::memcpy(s.data + s.len, src, into_last);
    s.len = static_cast<std::uint16_t>(s.len + into_last);
  }
  std::uint32_t done = into_last;
  SeqNum seq = pcb.snd_lbb + into_last;
  std::uint32_t tail = last;
  for (std::uint32_t n = 0; n < need; ++n) {
    const std::uint32_t i = segs_.alloc();
    QN_TCPIP_ASSERT("tcp_write: segment pool checked above", i != kNoSegment);
    Segment& s = segs_[i];
    const std::uint32_t chunk = std::min<std::uint32_t>(mss_local, len - done);
    std::memcpy(s.data, src + done, chunk);
    s.len = static_cast<std::uint16_t>(chunk);
    s.seq = seq;
    segs_.push_back(pcb.unsent, i);
    seq += chunk;
    done += chunk;
    tail = i;
  }
  if (!(apiflags & TCP_WRITE_FLAG_MORE)) {
    segs_[tail].flags |= tcp_flag::PSH;
  }
  pcb.snd_lbb += len;
  pcb.snd_buf -= len;
  pcb.snd_queuelen = static_cast<std::uint16_t>(pcb.snd_queuelen + need);
  return ERR_OK;
}

err_t Core::enqueue_flags(TcpPcb& pcb, std::uint8_t flags) {
  if (pcb.snd_queuelen >= TCP_SND_QUEUELEN) {
    pcb.flags |= tf::NAGLE_MEM_ERR;
    return ERR_MEM;
  }
  const std::uint32_t i = segs_.alloc();
  if (i == kNoSegment) {
    pcb.flags |= tf::NAGLE_MEM_ERR;
    return ERR_MEM;
  }
  Segment& s = segs_[i];
  s.seq = pcb.snd_lbb;
  s.flags = flags;
  segs_.push_back(pcb.unsent, i);
  pcb.snd_lbb += 1;
  if (flags & tcp_flag::FIN) {
    pcb.flags |= tf::FIN_QUEUED;
  }
  ++pcb.snd_queuelen;
  return ERR_OK;
}

err_t Core::send_fin(TcpPcb& pcb) {
  const std::uint32_t last = pcb.unsent.tail;
  if (last != kNoSegment && !(segs_[last].flags & (tcp_flag::SYN | tcp_flag::FIN))) {
    // Ride on the last queued segment.
    segs_[last].flags |= tcp_flag::FIN;
    pcb.snd_lbb += 1;
    pcb.flags |= tf::FIN_QUEUED;
    return ERR_OK;
  }
  return enqueue_flags(pcb, tcp_flag::FIN);
}

err_t Core::tcp_output(TcpHandle h) {
  assert_owner();
  TcpPcb* pcb = pcb_of(h);
  QN_TCPIP_CHECK_ARG("tcp_output: invalid pcb", pcb, return ERR_ARG);
  QN_TCPIP_CHECK_ARG("tcp_output: invalid pcb", pcb->state != TcpState::Listen, return ERR_ARG);
  // Output for the connection whose segment is being processed happens once
  // that processing is done.
  if (pcb == input_pcb_) {
    return ERR_OK;
  }
  return output(*pcb);
}

err_t Core::output(TcpPcb& pcb) {
  const std::uint32_t wnd = std::min(pcb.snd_wnd, pcb.cwnd);
  std::uint32_t i = pcb.unsent.head;
  // A segment queued again may start before SND.UNA (the peer acknowledged part
  // of it), so measure from its end.
  auto fits = [&](std::uint32_t s) {
    const SeqNum end = segs_[s].seq + segs_[s].len;
    return end <= pcb.lastack || end - pcb.lastack <= wnd;
  };

  if ((pcb.flags & tf::ACK_NOW) && (i == kNoSegment || !fits(i))) {
    send_empty_ack(pcb);
    return ERR_OK;
  }
  if (i != kNoSegment && !fits(i)) {
    // The peer's window, not congestion, holds the data back and nothing is in
    // flight to bring an update: probe it (RFC 9293 3.8.6.1).
    if (wnd == pcb.snd_wnd && pcb.unacked.empty() && pcb.persist_backoff == 0) {
      pcb.persist_cnt = 0;
      pcb.persist_backoff = 1;
      pcb.persist_probe = 0;
    }
  }
  bool sent = false;
  while (i != kNoSegment && fits(i)) {
    // Nagle (RFC 9293 3.7.4): a short last segment waits while data is in flight,
    // unless a FIN follows or memory ran short.
    const Segment& head = segs_[i];
    const bool nagle_allows = pcb.unacked.empty() || (pcb.flags & tf::IN_RECOVERY) ||
                              head.next != kNoSegment || head.len >= pcb.mss || pcb.snd_buf == 0 ||
                              pcb.snd_queuelen >= TCP_SND_QUEUELEN;
    if (!nagle_allows && !(pcb.flags & (tf::NAGLE_MEM_ERR | tf::FIN_QUEUED))) {
      break;
    }
    segs_.pop_front(pcb.unsent);
    Segment& seg = segs_[i];
    output_segment(pcb, seg);
    pcb.snd_nxt = seq_max(pcb.snd_nxt, seg.end());
    if (!pcb.unacked.empty() && seg.seq < segs_[pcb.unacked.tail].seq) {
      segs_.insert_sorted(pcb.unacked, i);
    } else {
      segs_.push_back(pcb.unacked, i);
    }
    sent = true;
    i = pcb.unsent.head;
  }
  if (sent) {
    pcb.persist_backoff = 0;
  }
  if (pcb.unsent.empty()) {
    pcb.flags &= ~tf::NAGLE_MEM_ERR;
  }
  return ERR_OK;
}

void Core::begin_input_batch() {
  assert_owner();
  in_batch_ = true;
}

void Core::end_input_batch() {
  assert_owner();
  in_batch_ = false;
  for (TcpHandle h : deferred_) {
    if (TcpPcb* p = pcb_of(h)) {
      p->flags &= ~tf::OUTPUT_DEFERRED;
      output_after_input(*p);
    }
  }
  deferred_.clear();
}

void Core::output_after_input(TcpPcb& pcb) {
  if (in_batch_) {
    if (!(pcb.flags & tf::OUTPUT_DEFERRED)) {
      pcb.flags |= tf::OUTPUT_DEFERRED;
      deferred_.push_back(handle_of(slot_of(pcb)));
    }
    return;
  }
  if (pcb.flags & tf::SACK_OWED) {
    // Out-of-order data is acknowledged at once, with the SACK blocks that data
    // segments do not carry.
    send_empty_ack(pcb);
  }
  output(pcb);
}

void Core::output_segment(TcpPcb& pcb, Segment& seg) {
  if (pcb.rtime < 0) {
    pcb.rtime = 0;
  }
  if (pcb.rttest == 0) {
    pcb.rttest = tcp_ticks_ == 0 ? 1 : tcp_ticks_;
    pcb.rtseq = seg.seq;
  }
  TcpRepr r;
  r.seq = seg.seq;
  r.flags = static_cast<std::uint8_t>(seg.flags | tcp_flag::ACK);
  r.payload = {seg.data, seg.len};
  const bool syn = (seg.flags & tcp_flag::SYN) != 0;
  if (syn) {
    const std::uint16_t mtu = netif_ ? netif_->config.mtu : TCP_MSS + 40;
    r.mss = std::min<std::uint16_t>(TCP_MSS, static_cast<std::uint16_t>(mtu - 40));
    if (pcb.flags & tf::WND_SCALE) {
      r.window_scale = TCP_RCV_SCALE;
    }
    r.sack_permitted = (pcb.flags & tf::SACK) != 0;
  }
  r.window = announced_window(pcb, syn);
  send_segment(pcb, r);
}

void Core::send_empty_ack(TcpPcb& pcb) {
  TcpRepr r;
  r.seq = pcb.snd_nxt;
  r.flags = tcp_flag::ACK;
  r.window = announced_window(pcb, false);
  if (pcb.flags & tf::SACK) {
    r.sack_count = reasm_.sack_blocks(pcb.ooseq, r.sack);
  }
  pcb.flags &= ~tf::SACK_OWED;
  send_segment(pcb, r);
}

std::uint16_t Core::announced_window(TcpPcb& pcb, bool syn) {
  pcb.rcv_ann_right_edge = pcb.rcv_nxt + pcb.rcv_ann_wnd;
  const std::uint32_t wnd = syn ? pcb.rcv_ann_wnd : pcb.rcv_ann_wnd >> pcb.rcv_scale;
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(wnd, 0xFFFF));
}

void Core::send_segment(TcpPcb& pcb, TcpRepr& r) {
  r.src_port = pcb.local_port;
  r.dst_port = pcb.remote_port;
  r.ack = pcb.rcv_nxt;
  r.emit(out_payload(), pcb.local_ip, pcb.remote_ip);
  output_ip4(pcb.local_ip, pcb.remote_ip, kProtoTcp, r.buffer_len());
  // Whatever carried an ACK settles the ACK that was owed.
  pcb.flags &= ~(tf::ACK_DELAY | tf::ACK_NOW);
}

void Core::send_rst(const IpAddr& local, const IpAddr& remote, std::uint16_t local_port,
                    std::uint16_t remote_port, SeqNum seq, SeqNum ack) {
  TcpRepr r;
  r.src_port = local_port;
  r.dst_port = remote_port;
  r.seq = seq;
  r.ack = ack;
  r.flags = tcp_flag::RST | tcp_flag::ACK;
  r.window = static_cast<std::uint16_t>(TCP_WND >> TCP_RCV_SCALE);
  r.emit(out_payload(), local, remote);
  output_ip4(local, remote, kProtoTcp, r.buffer_len());
}

std::uint32_t Core::update_rcv_ann_wnd(TcpPcb& pcb) {
  // Receiver-side silly window avoidance (RFC 9293 3.8.6.2.2): move the
  // announced edge only by at least min(window / 2, MSS).
  const SeqNum new_right_edge = pcb.rcv_nxt + pcb.rcv_wnd;
  const std::uint32_t step = std::min<std::uint32_t>(TCP_WND / 2, pcb.mss);
  if (new_right_edge >= pcb.rcv_ann_right_edge + step) {
    pcb.rcv_ann_wnd = pcb.rcv_wnd;
    return new_right_edge - pcb.rcv_ann_right_edge;
  }
  if (pcb.rcv_nxt > pcb.rcv_ann_right_edge) {
    // The peer sent beyond what we announced (but within what we have).
    pcb.rcv_ann_wnd = 0;
  } else {
    // Keep the announced right edge where it is.
    pcb.rcv_ann_wnd = pcb.rcv_ann_right_edge - pcb.rcv_nxt;
  }
  return 0;
}

void Core::rexmit_rto(TcpPcb& pcb) {
  if (pcb.unacked.empty()) {
    return;
  }
  // RFC 6298 5.4: everything outstanding goes again, from the oldest.
  segs_.prepend(pcb.unsent, pcb.unacked);
  if (pcb.nrtx < 0xFF) {
    ++pcb.nrtx;
  }
  pcb.rttest = 0;
  output(pcb);
}

bool Core::rexmit(TcpPcb& pcb) {
  // Only the segment at SND.UNA; it may wait in the unsent queue already.
  if (pcb.unacked.empty() || segs_[pcb.unacked.head].seq > pcb.lastack) {
    return false;
  }
  segs_.insert_sorted(pcb.unsent, segs_.pop_front(pcb.unacked));
  pcb.rexmit_mark = pcb.snd_nxt;
  if (pcb.nrtx < 0xFF) {
    ++pcb.nrtx;
  }
  pcb.rttest = 0;
  return true;
}

void Core::rexmit_fast(TcpPcb& pcb, std::uint32_t held) {
  // RFC 6582 3.2 step 1: not again for losses of what was sent before the last
  // recovery or timeout.
  if ((pcb.flags & tf::IN_RECOVERY) || pcb.lastack < pcb.recover) {
    return;
  }
  // RFC 5681 3.2 steps 2 and 3.
  if (!rexmit(pcb)) {
    return;
  }
  pcb.recover = pcb.snd_nxt;
  pcb.ssthresh = std::max<std::uint32_t>(std::min(pcb.cwnd, pcb.snd_wnd) / 2, 2u * pcb.mss);
  // Inflated by the segments that left the network: three duplicates' worth, or
  // what the SACK blocks report held.
  pcb.cwnd = pcb.ssthresh + std::max<std::uint32_t>(3u * pcb.mss, held);
  pcb.flags |= tf::IN_RECOVERY;
  pcb.rtime = 0;
}

void Core::zero_window_probe(TcpPcb& pcb) {
  const std::uint32_t i = pcb.unsent.head;
  if (i == kNoSegment) {
    return;
  }
  if (pcb.persist_probe < 0xFF) {
    ++pcb.persist_probe;
  }
  // One sequence number: the first byte, or the FIN alone.
  const Segment& seg = segs_[i];
  TcpRepr r;
  r.seq = seg.seq;
  r.flags = tcp_flag::ACK;
  if (seg.len == 0 && (seg.flags & tcp_flag::FIN)) {
    r.flags |= tcp_flag::FIN;
  } else {
    r.payload = {seg.data, 1};
  }
  r.window = announced_window(pcb, false);
  pcb.snd_nxt = seq_max(pcb.snd_nxt, seg.seq + 1);
  send_segment(pcb, r);
}

bool Core::split_unsent_head(TcpPcb& pcb, std::uint32_t len) {
  const std::uint32_t i = pcb.unsent.head;
  if (i == kNoSegment || segs_[i].len <= len || len == 0) {
    return i != kNoSegment;
  }
  if (pcb.snd_queuelen >= TCP_SND_QUEUELEN) {
    return false;
  }
  const std::uint32_t j = segs_.alloc();
  if (j == kNoSegment) {
    return false;
  }
  Segment& head = segs_[i];
  Segment& tail = segs_[j];
  tail.len = static_cast<std::uint16_t>(head.len - len);
  std::memcpy(tail.data, head.data + len, tail.len);
  tail.seq = head.seq + len;
  tail.flags = head.flags & (tcp_flag::FIN | tcp_flag::PSH);
  head.flags &= ~tcp_flag::FIN;
  head.len = static_cast<std::uint16_t>(len);
  tail.next = head.next;
  head.next = j;
  if (pcb.unsent.tail == i) {
    pcb.unsent.tail = j;
  }
  ++pcb.snd_queuelen;
  return true;
}

}  // namespace qn::tcpip
