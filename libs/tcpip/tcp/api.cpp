// The raw API calls that set up, configure and end connections.

#include <algorithm>

#include "tcpip/assert.hpp"
#include "tcpip/core.hpp"

namespace qn::tcpip {

TcpHandle Core::tcp_new() { return tcp_new_ip_type(IpType::V4); }

TcpHandle Core::tcp_new_ip_type(IpType type) {
  assert_owner();
  TcpPcb* p = tcp_alloc(TCP_PRIO_NORMAL);
  if (!p) {
    return {};
  }
  p->local_ip = p->remote_ip = IpAddr::any(type);
  return handle_of(slot_of(*p));
}

err_t Core::tcp_bind(TcpHandle h, const IpAddr& ip, std::uint16_t port) {
  assert_owner();
  TcpPcb* p = pcb_of(h);
  QN_TCPIP_CHECK_ARG("tcp_bind: invalid pcb", p, return ERR_ARG);
  QN_TCPIP_CHECK_ARG("tcp_bind: can only bind in state CLOSED", p->state == TcpState::Closed,
                     return ERR_VAL);
  if (port == 0) {
    port = new_tcp_port();
    if (port == 0) {
      return ERR_BUF;
    }
  } else {
    for (const TcpPcb& o : pcbs_) {
      if (o.in_use && &o != p && o.list != PcbList::None && o.local_port == port &&
          (o.local_ip.is_unspecified() || ip.is_unspecified() || o.local_ip == ip)) {
        return ERR_USE;
      }
    }
  }
  if (!ip.is_unspecified() || ip.type != p->local_ip.type) {
    p->local_ip = ip;
  }
  p->local_port = port;
  if (p->list == PcbList::None) {
    list_add(*p, PcbList::Bound);
  }
  tcp_timer_needed();
  return ERR_OK;
}

// On success the passed handle is used up, because its pcb is freed, and the caller goes on with
// the returned one. On an empty result from a full table the old pcb is untouched and still the
// caller's to close.
TcpHandle Core::tcp_listen_with_backlog(TcpHandle h, std::uint8_t /*backlog: no effect*/) {
  assert_owner();
  TcpPcb* p = pcb_of(h);
  QN_TCPIP_CHECK_ARG("tcp_listen_with_backlog_and_err: invalid pcb", p, return {});
  QN_TCPIP_CHECK_ARG("tcp_listen_with_backlog_and_err: pcb already connected",
                     p->state == TcpState::Closed || p->state == TcpState::Listen, return {});
  if (p->state == TcpState::Listen) {
    return h;
  }
  const std::uint16_t slot = alloc_slot(MEMP_NUM_TCP_PCB, pcbs_.size());
  if (slot == kNoPcb) {
    return {};
  }
  p = &pcbs_[h.slot];  // the table does not move; read again for clarity
  TcpPcb& l = pcbs_[slot];
  // Address, port, priority and arg move over before the old pcb is freed; callbacks set on it do
  // not.
  l.local_ip = p->local_ip;
  l.local_port = p->local_port;
  l.prio = p->prio;
  l.arg = p->arg;
  l.state = TcpState::Listen;
  list_remove(*p);
  tcp_free(*p);
  list_add(l, PcbList::Listen);
  tcp_timer_needed();
  return handle_of(slot);
}

// A new connection copies the listener's arg when its SYN arrives, so a later change here does not
// reach handshakes already under way.
void Core::tcp_arg(TcpHandle h, void* arg) {
  assert_owner();
  if (TcpPcb* p = pcb_of(h)) {
    p->arg = arg;
  }
}

// Ignored unless the pcb is listening, so call it with the handle tcp_listen_with_backlog
// returned. With no accept callback, a completed handshake is aborted.
void Core::tcp_accept(TcpHandle h, tcp_accept_fn accept) {
  assert_owner();
  if (TcpPcb* p = pcb_of(h); p && p->state == TcpState::Listen) {
    p->accept = accept;
  }
}

// The callback gets a null block when the peer's FIN arrives. Without a callback, deliver_data
// returns the bytes to the window and a FIN closes the connection.
void Core::tcp_recv(TcpHandle h, tcp_recv_fn recv) {
  assert_owner();
  TcpPcb* p = pcb_of(h);
  QN_TCPIP_CHECK_ARG("tcp_recv: invalid pcb", p, return );
  QN_TCPIP_ASSERT("invalid socket state for recv callback", p->state != TcpState::Listen);
  p->recv = recv;
}

// The count passed to the callback is 16 bits wide, so deliver splits larger ones: 100000
// acknowledged bytes arrive as 65535 and then 34465.
void Core::tcp_sent(TcpHandle h, tcp_sent_fn sent) {
  assert_owner();
  TcpPcb* p = pcb_of(h);
  QN_TCPIP_CHECK_ARG("tcp_sent: invalid pcb", p, return );
  QN_TCPIP_ASSERT("invalid socket state for sent callback", p->state != TcpState::Listen);
  p->sent = sent;
}

void Core::tcp_err(TcpHandle h, tcp_err_fn err) {
  assert_owner();
  TcpPcb* p = pcb_of(h);
  QN_TCPIP_CHECK_ARG("tcp_err: invalid pcb", p, return );
  QN_TCPIP_ASSERT("invalid socket state for err callback", p->state != TcpState::Listen);
  p->errf = err;
}

// Stores the port as given, even 0, which tcp_bind would replace with a free one. An IPv4 listener
// of port 0 is the catch-all in tcp_input.
void Core::tcp_set_local_port(TcpHandle h, std::uint16_t port) {
  assert_owner();
  if (TcpPcb* p = pcb_of(h)) {
    p->local_port = port;
  }
}

// Returns consumed bytes to the window that receive_data took them from. Unreturned bytes shrink
// what the peer may send and make a later tcp_close reset the connection.
void Core::tcp_recved(TcpHandle h, std::uint16_t len) {
  assert_owner();
  TcpPcb* p = pcb_of(h);
  QN_TCPIP_CHECK_ARG("tcp_recved: invalid pcb", p, return );
  QN_TCPIP_ASSERT("don't call tcp_recved for listen-pcbs", p->state != TcpState::Listen);
  p->rcv_wnd = std::min(p->rcv_wnd + len, wnd_max(*p));
  // Announce a grown window at once when the edge moved far enough.
  if (update_rcv_ann_wnd(*p) >= TCP_WND_UPDATE_THRESHOLD) {
    ack_now(*p);
    tcp_output(h);
  }
}

// Grows again only as whole segments are acknowledged (see free_acked).
std::uint32_t Core::tcp_sndbuf(TcpHandle h) const {
  assert_owner();
  const TcpPcb* p = pcb_of(h);
  return p ? p->snd_buf : 0;
}

err_t Core::tcp_close(TcpHandle h) {
  assert_owner();
  TcpPcb* p = pcb_of(h);
  QN_TCPIP_CHECK_ARG("tcp_close: invalid pcb", p, return ERR_ARG);
  if (p->state != TcpState::Listen) {
    // Data that arrives from now on is not taken (see deliver()).
    p->flags |= tf::RX_CLOSED;
  }
  return close_shutdown(*p, true);
}

// Closing both directions equals tcp_close. Closing only the receive side sets a flag and sends
// nothing.
err_t Core::tcp_shutdown(TcpHandle h, int shut_rx, int shut_tx) {
  assert_owner();
  TcpPcb* p = pcb_of(h);
  QN_TCPIP_CHECK_ARG("tcp_shutdown: invalid pcb", p, return ERR_ARG);
  if (p->state == TcpState::Listen) {
    return ERR_CONN;
  }
  if (shut_rx) {
    p->flags |= tf::RX_CLOSED;
    if (shut_tx) {
      return close_shutdown(*p, true);
    }
  }
  if (shut_tx) {
    switch (p->state) {
      case TcpState::SynReceived:
      case TcpState::Established:
      case TcpState::CloseWait:
        // Here shut_rx is 0, since the two-way case returned above, so unread data does not cause
        // a reset.
        return close_shutdown(*p, shut_rx != 0);
      default:
        return ERR_CONN;
    }
  }
  return ERR_OK;
}

// May be called from a recv, sent or accept callback: the input path looks the handle up again
// before it touches the pcb.
void Core::tcp_abort(TcpHandle h) {
  assert_owner();
  TcpPcb* p = pcb_of(h);
  QN_TCPIP_CHECK_ARG("tcp_abort: invalid pcb", p, return );
  abandon(*p, true);
}

err_t Core::close_shutdown(TcpPcb& pcb, bool rst_on_unacked_data) {
  // A window below its maximum means unread bytes: with 3000 received and 1000 passed to
  // tcp_recved it is 2000 short. This is why deliver gives back the byte a FIN took.
  if (rst_on_unacked_data &&
      (pcb.state == TcpState::Established || pcb.state == TcpState::CloseWait) &&
      pcb.rcv_wnd != wnd_max(pcb)) {
    // Received data the application never consumed: a FIN would claim it was
    // read, so reset instead (RFC 2525 2.17) and free the connection now.
    send_rst(pcb.local_ip, pcb.remote_ip, pcb.local_port, pcb.remote_port, pcb.snd_nxt,
             pcb.rcv_nxt);
    destroy(pcb, ERR_OK);
    return ERR_OK;
  }
  switch (pcb.state) {
    case TcpState::Closed:
    case TcpState::Listen:
      list_remove(pcb);
      tcp_free(pcb);
      return ERR_OK;
    default:
      return close_shutdown_fin(pcb);
  }
}

err_t Core::close_shutdown_fin(TcpPcb& pcb) {
  err_t err;
  switch (pcb.state) {
    case TcpState::SynReceived:
    case TcpState::Established:
      err = send_fin(pcb);
      if (err == ERR_OK) {
        // The state moves only once the FIN is queued, so a retry after ERR_MEM finds the state it
        // started from.
        set_state(pcb, TcpState::FinWait1);
      }
      break;
    case TcpState::CloseWait:
      err = send_fin(pcb);
      if (err == ERR_OK) {
        set_state(pcb, TcpState::LastAck);
      }
      break;
    default:
      return ERR_OK;  // closing already
  }
  if (err == ERR_OK) {
    // While this pcb's own segment is being processed, sending is left to connection_input, which
    // calls output_after_input once the callbacks are done.
    if (&pcb != input_pcb_) {
      output(pcb);
    }
  } else if (err == ERR_MEM) {
    // No memory for the FIN now: the fast timer tries again, and the caller may
    // forget the connection all the same.
    pcb.flags |= tf::CLOSE_PENDING;
    return ERR_OK;
  }
  return err;
}

}  // namespace qn::tcpip
