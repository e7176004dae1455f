/*
 * Connects a single TCP/IP core to plain C-style function slots. Packets enter through
 * bridge_input, and the core then calls back into the static functions here, which look up the
 * matching slot in the shared state `g` and forward addresses, bytes and the connection value.
 * Replies travel the other way: write, output, close and UDP send calls go into the core, whose
 * finished IP packets leave through the output slot. bridge_init builds the core, its interface,
 * the listeners and the UDP endpoints, and bridge_teardown takes them apart. The public calls test
 * for a missing core, so between teardown and the next init they do nothing or return an error or
 * zero.
 */
#include "tcpip/bridge.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tcpip/port.hpp"

namespace qn::tcpip {
namespace {

constexpr const char* kTag = "LWIP-Bridge";
constexpr int kPrio = 6;
constexpr int kPrioRefusal = 4;

// The six slots outlive the core: teardown resets the handles and the core but leaves the slots
// set, so a later bridge_init works without registering them again.
struct Bridge {
  bridge_output_fn output = nullptr;
  bridge_accept_fn accept = nullptr;
  bridge_recv_fn recv = nullptr;
  bridge_sent_fn sent = nullptr;
  bridge_err_fn err = nullptr;
  bridge_udp_recv_fn udp_recv = nullptr;

  // Null while the stack is down. The callbacks below use it unchecked because they run only from
  // inside a core call.
  std::unique_ptr<Core> core;
  TcpHandle listener4, listener6;
  UdpHandle udp4, udp6;
  // Set as the last step of bridge_init and cleared at the end of teardown; bridge_shutdown does
  // nothing while it is 0.
  int initialised = 0;
  int teardown = 0;  // while non-zero the error slot is not called

  // The connection whose accept, receive or sent callback runs, and whether the
  // stack thread aborted it meanwhile.
  TcpHandle current;
  int aborted = 0;

  // Destination of the last UDP packet fed in; the core's UDP callback names
  // only the source.
  std::uint8_t udp_dst[16] = {};
  IpType udp_dst_type = IpType::V4;
  std::uint16_t udp_dst_port = 0;
};

Bridge g;

// Runs `call` with `pcb` as the current connection; ERR_ABRT when the call
// closed or aborted it, so the core leaves it alone.
template <class F>
err_t guarded(TcpHandle pcb, F&& call) {
  const TcpHandle saved = g.current;
  const int saved_aborted = g.aborted;
  g.current = pcb;
  g.aborted = 0;
  call();
  const int aborted = g.aborted;
  g.current = saved;
  g.aborted = saved_aborted;
  return aborted ? ERR_ABRT : ERR_OK;
}

// Drops the connection's value along with the callbacks, so nothing the core does to it later can
// hand the stack thread a value it may already have freed.
void clear_callbacks(TcpHandle pcb) {
  g.core->tcp_arg(pcb, nullptr);
  g.core->tcp_recv(pcb, nullptr);
  g.core->tcp_sent(pcb, nullptr);
  g.core->tcp_err(pcb, nullptr);
}

void output(ByteSpan packet, int is_ipv6) {
  if (g.output && !packet.empty()) {
    g.output(packet.data(), static_cast<std::uint16_t>(packet.size()), is_ipv6);
  }
}

err_t tcp_recv_cb(void* arg, TcpHandle pcb, const ByteSpan* data, err_t) {
  // tcp_accept_cb sets the value and this callback together and clear_callbacks removes both, so a
  // null value means nobody owns the connection. ERR_ABRT tells the core that the connection is
  // already gone.
  if (!arg) {
    bridge_log_print(kPrio, kTag, "[Bridge] tcp_recv_cb: arg is NULL, aborting");
    g.core->tcp_abort(pcb);
    return ERR_ABRT;
  }
  if (!g.recv) {
    return ERR_OK;
  }
  // The core hands received data over in one contiguous block (the segment's
  // own bytes or one held out-of-order segment), so nothing is copied here and
  // nothing that was acknowledged can be lost to a failed copy.
  return guarded(pcb, [&] {
    if (data) {
      g.recv(arg, data->data(), static_cast<std::uint16_t>(data->size()));
    } else {
      g.recv(arg, nullptr, 0);
    }
  });
}

err_t tcp_sent_cb(void* arg, TcpHandle pcb, std::uint16_t len) {
  if (!arg || !g.sent) {
    return ERR_OK;
  }
  return guarded(pcb, [&] { g.sent(arg, len); });
}

void tcp_err_cb(void* arg, err_t err) {
  // During a silenced teardown the owner is not told about its connections. No handle is passed
  // on, since the connection no longer exists.
  if (!arg || !g.err || g.teardown) {
    return;
  }
  g.err(arg, static_cast<int>(err));
}

err_t tcp_accept_cb(void*, TcpHandle pcb, err_t) {
  if (!g.accept || !pcb) {
    bridge_log_print(kPrio, kTag, "[Bridge] tcp_accept_cb: no accept fn or no pcb");
    if (pcb) {
      g.core->tcp_abort(pcb);
    }
    return ERR_ABRT;
  }
  const TcpPcb* p = g.core->tcp_pcb(pcb);
  // The addresses and ports are copied out first because the accept slot may abort the connection,
  // which frees the entry `p` points to. The slot receives pointers into these copies.
  const IpAddr remote = p->remote_ip;
  const IpAddr local = p->local_ip;
  const std::uint16_t remote_port = p->remote_port;
  const std::uint16_t local_port = p->local_port;
  const int is_ipv6 = local.type == IpType::V6 ? 1 : 0;
  void* conn = nullptr;
  if (guarded(pcb, [&] {
        conn = g.accept(remote.bytes.data(), remote_port, local.bytes.data(), local_port, is_ipv6,
                        pcb);
      }) == ERR_ABRT) {
    // The slot aborted the connection itself, so whatever it returned is ignored and the handle
    // must not be used again.
    return ERR_ABRT;
  }
  if (!conn) {
    bridge_log_print(
        kPrioRefusal, kTag,
        "[Bridge] tcp_accept_cb: accept fn returned no connection, aborting the connection");
    g.core->tcp_abort(pcb);
    return ERR_ABRT;
  }
  // The callbacks are attached only after the slot has accepted. A connection refused or aborted
  // before this point therefore never reaches the error slot.
  g.core->tcp_arg(pcb, conn);
  g.core->tcp_recv(pcb, tcp_recv_cb);
  g.core->tcp_sent(pcb, tcp_sent_cb);
  g.core->tcp_err(pcb, tcp_err_cb);
  return ERR_OK;
}

void udp_recv_cb(void*, UdpHandle, ByteSpan data, const IpAddr& addr, std::uint16_t port) {
  if (!g.udp_recv) {
    return;
  }
  g.udp_recv(addr.bytes.data(), port, g.udp_dst, g.udp_dst_port,
             g.udp_dst_type == IpType::V6 ? 1 : 0, data.data(),
             static_cast<std::uint16_t>(data.size()));
}

// Returns an empty handle on failure. bridge_init carries on without that listener, and teardown
// skips empty handles.
TcpHandle make_listener(IpType type, const char* new_failed, const char* listen_failed) {
  const TcpHandle pcb = g.core->tcp_new_ip_type(type);
  if (!pcb) {
    bridge_log_print(kPrio, kTag, "%s", new_failed);
    return {};
  }
  g.core->tcp_bind(pcb, IpAddr::any(type), 0);
  const TcpHandle l = g.core->tcp_listen_with_backlog(pcb, 255);
  if (!l) {
    bridge_log_print(kPrio, kTag, "%s", listen_failed);
    // Listening replaces the handle only when it succeeds, so after a failure the original one is
    // still held and has to be released here.
    g.core->tcp_close(pcb);
    return {};
  }
  // Port 0 makes it the catch-all of its family.
  g.core->tcp_set_local_port(l, 0);
  g.core->tcp_accept(l, tcp_accept_cb);
  return l;
}

UdpHandle make_endpoint(IpType type, const char* failed) {
  const UdpHandle pcb = g.core->udp_new_ip_type(type);
  // The null test comes first, so bind is never tried on a missing endpoint. If bind fails, the
  // endpoint exists and must be removed.
  if (!pcb || g.core->udp_bind(pcb, IpAddr::any(type), 0) != ERR_OK) {
    bridge_log_print(kPrio, kTag, "%s", failed);
    if (pcb) {
      g.core->udp_remove(pcb);
    }
    return {};
  }
  g.core->udp_set_local_port(pcb, 0);
  g.core->udp_recv(pcb, udp_recv_cb, nullptr);
  return pcb;
}

void remember_udp_destination(const std::uint8_t* data, int len) {
  const int version = data[0] >> 4;
  if (version == 4 && len >= 20) {
    // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20, which puts the
    // destination port at bytes 22 and 23. The whole 8-byte UDP header must fit, so such a packet
    // needs at least 28 bytes (20 + 7 < 28).
    const int hl = (data[0] & 0x0F) * 4;
    if (data[9] == 17 && hl + 7 < len) {
      // Clears all 16 bytes so that the tail of an earlier IPv6 address does not stay behind the 4
      // bytes of an IPv4 one.
      std::memset(g.udp_dst, 0, sizeof g.udp_dst);
      std::memcpy(g.udp_dst, data + 16, 4);
      g.udp_dst_type = IpType::V4;
      g.udp_dst_port = load_be16(data + hl + 2);
    }
  } else if (version == 6 && len >= 40) {
    // A UDP header behind extension headers is not recognised.
    if (data[6] == 17 && len >= 48) {
      // The destination address fills bytes 24 to 39 of the fixed 40-byte header; the UDP header
      // follows, with its destination port at 40 + 2 = 42.
      std::memcpy(g.udp_dst, data + 24, 16);
      g.udp_dst_type = IpType::V6;
      g.udp_dst_port = load_be16(data + 42);
    }
  }
}

}  // namespace

void bridge_set_output_fn(bridge_output_fn fn) { g.output = fn; }
void bridge_set_accept_fn(bridge_accept_fn fn) { g.accept = fn; }
void bridge_set_recv_fn(bridge_recv_fn fn) { g.recv = fn; }
void bridge_set_sent_fn(bridge_sent_fn fn) { g.sent = fn; }
void bridge_set_err_fn(bridge_err_fn fn) { g.err = fn; }
void bridge_set_udp_recv_fn(bridge_udp_recv_fn fn) { g.udp_recv = fn; }

void bridge_reset_timeouts() {
  if (g.core) {
    g.core->reset_timeouts();
  }
}

void bridge_init() {
  // The interface test also catches a core that still has its interface although the flag is not
  // set.
  if (g.initialised || (g.core && g.core->has_netif())) {
    bridge_log_print(kPrio, kTag, "[Bridge] init: previous stack still up — tearing it down first");
    bridge_teardown(1);
  }
  // The start time comes from sys_now, as do the times given to ip_input and sys_check_timeouts.
  // The core compares them with its timer due times, so all three must use the same clock.
  g.core = std::make_unique<Core>(sys_now(), lwip_rand());
  NetifConfig netif;
  netif.mtu = 1400;
  netif.ip4 = IpAddr::any(IpType::V4);
  netif.output_ip4 = [](void*, ByteSpan packet) { output(packet, 0); };
  netif.output_ip6 = [](void*, ByteSpan packet) { output(packet, 1); };
  g.core->netif_add(netif);
  g.core->netif_set_up();
  g.listener4 = make_listener(IpType::V4, "[Bridge] TCP v4 tcp_new() failed!",
                              "[Bridge] TCP v4 tcp_listen() failed!");
  g.listener6 = make_listener(IpType::V6, "[Bridge] TCP v6 tcp_new_ip_type() failed!",
                              "[Bridge] TCP v6 tcp_listen() failed!");
  g.udp4 = make_endpoint(IpType::V4, "[Bridge] UDP v4 udp_new() failed!");
  g.udp6 = make_endpoint(IpType::V6, "[Bridge] UDP v6 udp_new_ip_type() failed!");
  g.initialised = 1;
}

void bridge_teardown(int flag) {
  // Set before the first abort, because the aborts below are what trigger the error callback.
  g.teardown = flag;
  if (g.core) {
    Core& core = *g.core;
    // The stack may have been left up by another (now gone) stack thread.
    core.take_over();
    // Each abort resets the application and runs the error callback (silenced
    // while the flag is set).
    while (const TcpHandle pcb = core.tcp_active_head()) {
      core.tcp_abort(pcb);
    }
    while (const TcpHandle pcb = core.tcp_time_wait_head()) {
      core.tcp_abort(pcb);
    }
    for (TcpHandle* l : {&g.listener4, &g.listener6}) {
      if (*l) {
        core.tcp_close(*l);
      }
      *l = {};
    }
    for (UdpHandle* u : {&g.udp4, &g.udp6}) {
      if (*u) {
        core.udp_remove(*u);
      }
      *u = {};
    }
    core.netif_set_down();
    core.netif_remove();
  }
  // Destroyed only after all the aborts: an error slot called from them may still use bridge
  // functions, which need the core.
  g.core.reset();
  g.teardown = 0;
  g.initialised = 0;
}

void bridge_shutdown() {
  if (g.initialised) {
    bridge_teardown(0);
  }
}

void bridge_input(const std::uint8_t* data, int len) {
  if (!data || len <= 0) {
    return;
  }
  const int version = data[0] >> 4;
  // 20 and 40 bytes are the smallest IPv4 and IPv6 headers. Shorter packets and other versions are
  // dropped without a message.
  if (!((version == 4 && len >= 20) || (version == 6 && len >= 40))) {
    return;
  }
  // Must come before ip_input, which runs udp_recv_cb within the call; that callback reads the
  // destination stored here.
  remember_udp_destination(data, len);
  if (len > 0xFFFF) {
    bridge_log_print(kPrio, kTag, "[Bridge] input: pbuf_alloc failed for %d bytes", len);
    return;
  }
  if (!g.core) {
    return;
  }
  // The core takes the packet in place and handles it completely in this call.
  if (const err_t err = g.core->ip_input({data, static_cast<std::size_t>(len)}, sys_now());
      err != ERR_OK) {
    bridge_log_print(kPrio, kTag, "[Bridge] input: ip_input err=%d", err);
  }
}

void bridge_begin_input_batch() {
  if (g.core) {
    g.core->begin_input_batch();
  }
}

void bridge_end_input_batch() {
  if (g.core) {
    g.core->end_input_batch();
  }
}

void bridge_check_timeouts() {
  if (g.core) {
    g.core->sys_check_timeouts(sys_now());
  }
}

int bridge_tcp_write(TcpHandle pcb, const std::uint8_t* data, std::uint16_t len) {
  // The copy flag asks the core to keep its own copy, so the caller may reuse its buffer after the
  // call. Writing only queues the bytes; bridge_tcp_output asks for them to be sent.
  const err_t err = g.core ? g.core->tcp_write(pcb, data, len, TCP_WRITE_FLAG_COPY) : ERR_CONN;
  if (err != ERR_OK) {
    bridge_log_print(kPrio, kTag, "[Bridge] tcp_write: err=%d len=%u sndbuf=%u", err, len,
                     g.core ? g.core->tcp_sndbuf(pcb) : 0u);
  }
  return err;
}

int bridge_tcp_output(TcpHandle pcb) { return g.core ? g.core->tcp_output(pcb) : ERR_CONN; }

// tcp_recv_cb does not report data as consumed, so the stack thread has to do it here for the
// receive window to open again.
void bridge_tcp_recved(TcpHandle pcb, std::uint16_t len) {
  if (g.core) {
    g.core->tcp_recved(pcb, len);
  }
}

std::uint32_t bridge_tcp_sndbuf(TcpHandle pcb) { return g.core ? g.core->tcp_sndbuf(pcb) : 0; }

int bridge_tcp_shutdown(TcpHandle pcb, int shut_rx, int shut_tx) {
  return g.core ? g.core->tcp_shutdown(pcb, shut_rx, shut_tx) : ERR_CONN;
}

void bridge_tcp_close(TcpHandle pcb) {
  // A handle that no longer names a connection is ignored, so closing twice, or closing after an
  // abort, does nothing.
  if (!g.core || !g.core->tcp_pcb(pcb)) {
    return;
  }
  // Has to precede the close and the fallback abort, since an abort would otherwise run the error
  // callback for a connection its owner has just given up.
  clear_callbacks(pcb);
  if (const err_t err = g.core->tcp_close(pcb); err != ERR_OK) {
    bridge_log_print(kPrio, kTag, "[Bridge] tcp_close failed (err=%d), falling back to abort", err);
    // Inside the connection's own callback the core is still working on it; the flag makes guarded
    // return ERR_ABRT so that the core stops touching it.
    if (pcb == g.current) {
      g.aborted = 1;
    }
    g.core->tcp_abort(pcb);
  }
}

void bridge_tcp_abort(TcpHandle pcb) {
  if (!g.core || !g.core->tcp_pcb(pcb)) {
    return;
  }
  clear_callbacks(pcb);
  if (pcb == g.current) {
    g.aborted = 1;
  }
  g.core->tcp_abort(pcb);
}

void bridge_udp_sendto(const std::uint8_t* src_addr, std::uint16_t src_port,
                       const std::uint8_t* dst_addr, std::uint16_t dst_port, int is_ipv6,
                       const std::uint8_t* data, int len) {
  if (!data || len <= 0 || !g.core) {
    return;
  }
  const IpType type = is_ipv6 ? IpType::V6 : IpType::V4;
  const IpAddr src = IpAddr::from_bytes(type, src_addr);
  const IpAddr dst = IpAddr::from_bytes(type, dst_addr);
  // A temporary endpoint bound to the source address and port makes the datagram appear to come
  // from the host the application wrote to. The core has four endpoints and the two catch-alls
  // normally hold two, so every path after this must remove it again.
  const UdpHandle pcb = g.core->udp_new_ip_type(type);
  if (!pcb) {
    bridge_log_print(kPrio, kTag, "[Bridge] udp_sendto: udp_new_ip_type failed");
    return;
  }
  if (const err_t err = g.core->udp_bind(pcb, src, src_port); err != ERR_OK) {
    bridge_log_print(kPrio, kTag, "[Bridge] udp_sendto: udp_bind failed err=%d", err);
    g.core->udp_remove(pcb);
    return;
  }
  // The payload goes out in place: no buffer to allocate.
  if (const err_t err =
          g.core->udp_sendto_if_src(pcb, {data, static_cast<std::size_t>(len)}, dst, dst_port, src);
      err != ERR_OK) {
    bridge_log_print(kPrio, kTag, "[Bridge] udp_sendto: failed err=%d is_ipv6=%d", err, is_ipv6);
  }
  g.core->udp_remove(pcb);
}

int bridge_log_print(int priority, const char* /*tag*/, const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  // vsnprintf terminates the buffer even when it cuts the text, so the sink gets a complete
  // string.
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  lwip_log_sink(priority, buf);
  return 0;
}

}  // namespace qn::tcpip
