#pragma once

// The userspace TCP/IP core: one interface, IPv4 input that takes every
// destination, TCP and UDP. It keeps the raw API of a small embedded stack
// (names, arguments, return codes, callback rules) because the bridge is written
// against it. One object is one stack; every call, callback and timer runs on the
// thread that created it. Memory is taken once in the constructor.
//
// The core has no clock: input and timers take `now` (milliseconds, wrapping at
// 2^32) and poll_at() says when sys_check_timeouts is next due.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/bytes.hpp"
#include "tcpip/err.hpp"
#include "tcpip/ip_addr.hpp"
#include "tcpip/tcp/conn_table.hpp"
#include "tcpip/tcp/pcb.hpp"
#include "tcpip/tcp/reassembly.hpp"
#include "tcpip/tcp/segment.hpp"
#include "tcpip/udp_pcb.hpp"
#include "tcpip/wire/tcp.hpp"

namespace qn::tcpip {

// Fixed configuration.
inline constexpr std::size_t MEMP_NUM_TCP_PCB = 512;
inline constexpr std::size_t MEMP_NUM_TCP_PCB_LISTEN = 2;
inline constexpr std::size_t MEMP_NUM_UDP_PCB = 4;
// Received packets are handled in place; only out-of-order data is held, in
// buffers of PBUF_POOL_BUFSIZE taken from the segments. Half the segments may
// hold it: eight streams with full windows need more than 512, and running out
// means dropping data the peer was told is held.
inline constexpr std::size_t kOoseqBuffers = MEMP_NUM_TCP_SEG / 2;
inline constexpr std::size_t PBUF_POOL_BUFSIZE = 1500;
// <netinet/tcp.h>, which Asio includes, defines TCP_MSS (512) for a socket option
// nothing here uses; the macro would replace this constant wherever it came first.
#undef TCP_MSS
inline constexpr std::uint16_t TCP_MSS = 1360;
inline constexpr std::uint32_t TCP_WND = 174080;
inline constexpr std::uint32_t TCP_SND_BUF = 174080;
inline constexpr std::uint8_t TCP_RCV_SCALE = 7;
inline constexpr std::uint16_t TCP_SND_QUEUELEN = 512;
inline constexpr std::uint32_t TCP_WND_UPDATE_THRESHOLD = 5440;
inline constexpr std::uint32_t TCP_TMR_INTERVAL = 250;  // ms; the slow work runs every second tick
inline constexpr std::uint32_t kTcpSlowInterval = 2 * TCP_TMR_INTERVAL;
inline constexpr std::uint8_t TCP_MAXRTX = 12;
inline constexpr std::uint32_t TCP_MSL = 60000;
inline constexpr std::uint32_t TCP_FIN_WAIT_TIMEOUT = 20000;
inline constexpr std::uint32_t TCP_SYN_RCVD_TIMEOUT = 20000;
inline constexpr std::uint32_t TCP_OOSEQ_TIMEOUT = 6;  // in RTOs
inline constexpr std::uint32_t kNd6TimerInterval = 1000;
inline constexpr std::uint8_t TCP_TTL = 255;
inline constexpr std::uint8_t UDP_TTL = 255;

// Where the interface's packets go; `packet` is one whole IP packet, valid
// during the call only.
using netif_output_fn = void (*)(void* state, ByteSpan packet);

struct NetifConfig {
  std::uint16_t mtu = 1400;
  IpAddr ip4 = IpAddr::any(IpType::V4);  // 0.0.0.0 takes every destination
  netif_output_fn output_ip4 = nullptr;
  netif_output_fn output_ip6 = nullptr;
  void* state = nullptr;
};

class Core {
 public:
  // `now` is the clock at start; `random` seeds the ephemeral-port counters.
  Core(std::uint32_t now, std::uint32_t random);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Makes the calling thread the owner: for a teardown on a new stack thread
  // that meets a stack the old thread left up. The old thread must no longer
  // touch the core.
  void take_over() { owner_ = std::this_thread::get_id(); }

  // The one interface.
  void netif_add(const NetifConfig& config);
  void netif_set_up();
  void netif_set_down();
  void netif_remove();
  bool has_netif() const { return netif_.has_value(); }

  // Takes one IP packet; handled completely within the call. Returns ERR_OK for
  // every packet, also those dropped.
  err_t ip_input(ByteSpan packet, std::uint32_t now);

  // Between these calls the output that input causes (ACKs, and data that ACKs
  // let go) waits for end_input_batch, which sends it once per connection: a
  // burst of segments gets one ACK, whose SACK blocks start with the latest
  // arrival. Without a batch every segment is answered within ip_input.
  void begin_input_batch();
  void end_input_batch();

  // Runs every timer that is due at `now`, in due order.
  void sys_check_timeouts(std::uint32_t now);
  // When the next timer is due; absent when none is armed.
  std::optional<std::uint32_t> poll_at() const;
  // Forgets every pending timer without running it.
  void reset_timeouts();

  // TCP.
  TcpHandle tcp_new();
  TcpHandle tcp_new_ip_type(IpType type);
  err_t tcp_bind(TcpHandle pcb, const IpAddr& ip, std::uint16_t port);
  // Returns the listener, which replaces `pcb` (freed), or no handle.
  TcpHandle tcp_listen_with_backlog(TcpHandle pcb, std::uint8_t backlog);
  void tcp_arg(TcpHandle pcb, void* arg);
  void tcp_accept(TcpHandle pcb, tcp_accept_fn accept);
  void tcp_recv(TcpHandle pcb, tcp_recv_fn recv);
  void tcp_sent(TcpHandle pcb, tcp_sent_fn sent);
  void tcp_err(TcpHandle pcb, tcp_err_fn err);
  err_t tcp_write(TcpHandle pcb, const void* data, std::uint16_t len, std::uint8_t apiflags);
  err_t tcp_output(TcpHandle pcb);
  void tcp_recved(TcpHandle pcb, std::uint16_t len);
  std::uint32_t tcp_sndbuf(TcpHandle pcb) const;
  err_t tcp_close(TcpHandle pcb);
  err_t tcp_shutdown(TcpHandle pcb, int shut_rx, int shut_tx);
  void tcp_abort(TcpHandle pcb);
  // A catch-all listener: its local port set to 0 after binding.
  void tcp_set_local_port(TcpHandle pcb, std::uint16_t port);
  // The connection's fields, or null for a handle that names nothing.
  const TcpPcb* tcp_pcb(TcpHandle pcb) const;
  // Heads of the active and TIME-WAIT lists (for a teardown that walks them).
  TcpHandle tcp_active_head() const { return handle_of(active_head_); }
  TcpHandle tcp_time_wait_head() const { return handle_of(tw_head_); }

  // UDP.
  UdpHandle udp_new();
  UdpHandle udp_new_ip_type(IpType type);
  err_t udp_bind(UdpHandle pcb, const IpAddr& ip, std::uint16_t port);
  void udp_recv(UdpHandle pcb, udp_recv_fn recv, void* arg);
  // Sends `data` to dst:port from src and the endpoint's port, whatever address
  // the interface has.
  err_t udp_sendto_if_src(UdpHandle pcb, ByteSpan data, const IpAddr& dst, std::uint16_t port,
                          const IpAddr& src);
  void udp_remove(UdpHandle pcb);
  void udp_set_local_port(UdpHandle pcb, std::uint16_t port);

  // Resource use, for tests and limits.
  std::size_t segments_in_use() const { return segs_.in_use(); }
  std::size_t rx_buffers_in_use() const { return reasm_.buffers_in_use(); }
  std::size_t tcp_pcbs_in_use() const { return pcbs_in_use_; }
  std::uint32_t tcp_ticks() const { return tcp_ticks_; }

 private:
  struct Netif {
    NetifConfig config;
    bool up = false;
  };
  // What one segment did, delivered to the application once the connection's
  // state is consistent again.
  struct InputEvents {
    std::uint32_t acked = 0;  // data bytes newly acknowledged
    ByteSpan data;            // in-order data of this segment
    SegQueue ready;           // out-of-order segments now in order, after `data`
    bool got_fin = false;
    bool reset = false;
    bool closed = false;
  };
  struct SegmentIn {
    IpAddr src;
    IpAddr dst;
    TcpRepr tcp;
  };

  void assert_owner() const;
  void output_ip4(const IpAddr& src, const IpAddr& dst, std::uint8_t protocol,
                  std::size_t payload_len);
  std::uint8_t* out_payload() { return out_buf_.get() + kIpv4HeaderSpace; }

  // Timers (core.cpp).
  void tcp_timer_needed();
  void tcp_tmr();

  // Table and lists (tcp/pcbs.cpp).
  TcpPcb* pcb_of(TcpHandle h);
  const TcpPcb* pcb_of(TcpHandle h) const;
  TcpHandle handle_of(std::uint16_t slot) const;
  std::uint16_t slot_of(const TcpPcb& pcb) const;
  std::uint16_t alloc_slot(std::size_t first, std::size_t end);
  TcpPcb* tcp_alloc(std::uint8_t prio);
  void tcp_free(TcpPcb& pcb);
  void list_add(TcpPcb& pcb, PcbList list);
  void list_remove(TcpPcb& pcb);
  ConnKey key_of(const TcpPcb& pcb) const;
  void set_state(TcpPcb& pcb, TcpState to);
  void purge(TcpPcb& pcb);
  void pcb_remove(TcpPcb& pcb);
  void move_to_time_wait(TcpPcb& pcb);
  void abandon(TcpPcb& pcb, bool reset);
  // Takes the connection off its list and frees it, then runs its error
  // callback with `report` (none for ERR_OK): the callback sees it gone.
  void destroy(TcpPcb& pcb, err_t report);
  std::uint32_t next_iss();
  std::uint16_t new_tcp_port();
  bool reclaim_one();
  void kill_oldest(TcpState state);

  // Input (tcp/input.cpp).
  void tcp_input(const IpAddr& src, const IpAddr& dst, ByteSpan segment);
  void listen_input(TcpPcb& listener, const SegmentIn& in);
  // True when the segment opens a new connection on the four-tuple: the TIME-WAIT
  // connection is freed, and the segment is the listeners' as on a free tuple.
  bool timewait_input(TcpPcb& pcb, const SegmentIn& in);
  void connection_input(TcpPcb& pcb, const SegmentIn& in);
  // False when the connection is gone (the accept callback refused it).
  bool process(TcpPcb& pcb, const SegmentIn& in, InputEvents& ev);
  void receive(TcpPcb& pcb, const SegmentIn& in, InputEvents& ev);
  void receive_ack(TcpPcb& pcb, const SegmentIn& in, InputEvents& ev);
  void receive_data(TcpPcb& pcb, const SegmentIn& in, InputEvents& ev);
  // Delivers the events; false when the connection is gone afterwards.
  bool deliver(TcpHandle h, InputEvents& ev);
  bool deliver_data(TcpHandle h, ByteSpan data);
  void free_acked(TcpPcb& pcb, SegQueue& q, SeqNum ackno, InputEvents& ev);
  void update_rtt(TcpPcb& pcb, SeqNum ackno);
  // What an ACK's SACK blocks say about the data above its cumulative ACK.
  struct SackReport {
    std::uint32_t held = 0;      // bytes the blocks report held
    std::uint32_t advanced = 0;  // how far they reach beyond what earlier blocks reported
  };
  SackReport read_sack(TcpPcb& pcb, const TcpRepr& seg);
  void count_dupack(TcpPcb& pcb, const SackReport& sack);

  // Output (tcp/output.cpp).
  err_t enqueue_flags(TcpPcb& pcb, std::uint8_t flags);
  err_t send_fin(TcpPcb& pcb);
  err_t output(TcpPcb& pcb);
  void output_segment(TcpPcb& pcb, Segment& seg);
  void send_empty_ack(TcpPcb& pcb);
  void send_rst(const IpAddr& local, const IpAddr& remote, std::uint16_t local_port,
                std::uint16_t remote_port, SeqNum seq, SeqNum ack);
  void send_segment(TcpPcb& pcb, TcpRepr& repr);
  std::uint16_t announced_window(TcpPcb& pcb, bool syn);
  std::uint32_t update_rcv_ann_wnd(TcpPcb& pcb);
  void rexmit_rto(TcpPcb& pcb);
  bool rexmit(TcpPcb& pcb);  // false when the segment at SND.UNA was not in flight
  void rexmit_fast(TcpPcb& pcb, std::uint32_t held);
  void zero_window_probe(TcpPcb& pcb);
  bool split_unsent_head(TcpPcb& pcb, std::uint32_t len);
  void ack_now(TcpPcb& pcb) { pcb.flags |= tf::ACK_NOW; }
  // What the connection owes after a segment: now, or at the batch's end.
  void output_after_input(TcpPcb& pcb);
  void ack_delayed(TcpPcb& pcb);

  // Closing (tcp/api.cpp).
  err_t close_shutdown(TcpPcb& pcb, bool rst_on_unacked_data);
  err_t close_shutdown_fin(TcpPcb& pcb);
  std::uint32_t wnd_max(const TcpPcb& pcb) const {
    return (pcb.flags & tf::WND_SCALE) ? TCP_WND : std::min<std::uint32_t>(TCP_WND, 0xFFFF);
  }

  // Timers (tcp/timers.cpp).
  void fast_timer();
  void slow_timer();
  bool slow_timer_one(TcpPcb& pcb);  // false when the connection is to be removed
  void persist_tick(TcpPcb& pcb, bool& remove);
  std::vector<TcpHandle>& snapshot(std::uint16_t head);

  // UDP (udp.cpp).
  void udp_input(const IpAddr& src, const IpAddr& dst, ByteSpan datagram);
  UdpPcb* udp_pcb_of(UdpHandle h);
  std::uint16_t new_udp_port();

  static constexpr std::size_t kIpv4HeaderSpace = 20;
  static constexpr std::size_t kOutBufferSize = kIpv4HeaderSpace + 65535;

  std::thread::id owner_;
  std::uint32_t now_;
  std::optional<Netif> netif_;
  std::uint16_t ip_id_ = 0;
  std::unique_ptr<std::uint8_t[]> out_buf_;

  // Timers: the TCP timer (armed while connections exist) and the ND timer.
  std::optional<std::uint32_t> tcp_timer_due_;
  std::optional<std::uint32_t> nd_timer_due_;
  std::uint32_t tcp_timer_ctr_ = 0;
  std::uint32_t tcp_ticks_ = 0;
  bool tcp_timer_active_ = false;

  // TCP.
  std::vector<TcpPcb> pcbs_;  // MEMP_NUM_TCP_PCB connections, then the listeners
  std::size_t pcbs_in_use_ = 0;
  std::uint16_t active_head_ = kNoPcb;
  std::uint16_t tw_head_ = kNoPcb;
  std::vector<std::uint16_t> listeners_;  // list order; a match moves to the front
  std::vector<std::uint16_t> bound_;      // bound, not yet listening
  ConnTable conns_;                       // active and TIME-WAIT by four-tuple
  SegmentPool segs_;
  Reassembly reasm_{segs_, kOoseqBuffers, PBUF_POOL_BUFSIZE};
  std::uint32_t iss_ = 6510;
  std::uint16_t tcp_port_;
  TcpPcb* input_pcb_ = nullptr;  // the connection whose segment is being processed
  bool in_batch_ = false;
  std::vector<TcpHandle> deferred_;  // connections whose output waits for the batch's end
  std::vector<TcpHandle> snapshot_;

  // UDP.
  std::array<UdpPcb, MEMP_NUM_UDP_PCB> udp_pcbs_;
  std::vector<std::uint16_t> udp_list_;  // list order
  std::uint16_t udp_port_;
};

}  // namespace qn::tcpip
