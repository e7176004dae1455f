#pragma once

// One TCP connection or listener of the core's table. Connection state never
// touches packet bytes: input arrives as a parsed TcpRepr, output leaves as one.

#include <cstdint>

#include "base/bytes.hpp"
#include "tcpip/err.hpp"
#include "tcpip/ip_addr.hpp"
#include "tcpip/tcp/reassembly.hpp"
#include "tcpip/tcp/segment.hpp"
#include "tcpip/tcp/seq.hpp"
#include "tcpip/tcp/state.hpp"

namespace qn::tcpip {

// Refers to a slot of the table; the generation makes a handle of a freed
// connection invalid instead of naming whatever took the slot next.
struct TcpHandle {
  std::uint16_t slot = 0xFFFF;
  std::uint16_t gen = 0;
  explicit operator bool() const { return slot != 0xFFFF; }
  friend bool operator==(const TcpHandle&, const TcpHandle&) = default;
};

// Callbacks of the raw API. `arg` is the value given to tcp_arg. A callback that
// aborted or closed its own connection must return ERR_ABRT (the core stops
// touching it); the core also checks the handle again after every callback.
using tcp_accept_fn = err_t (*)(void* arg, TcpHandle newpcb, err_t err);
// `data` is null when the peer sent FIN. The data is valid during the call only,
// always one contiguous block, and stays counted against the receive window
// until tcp_recved. Return ERR_OK or ERR_ABRT.
using tcp_recv_fn = err_t (*)(void* arg, TcpHandle pcb, const ByteSpan* data, err_t err);
using tcp_sent_fn = err_t (*)(void* arg, TcpHandle pcb, std::uint16_t len);
// Runs after the connection is freed.
using tcp_err_fn = void (*)(void* arg, err_t err);

inline constexpr std::uint8_t TCP_WRITE_FLAG_COPY = 0x01;
inline constexpr std::uint8_t TCP_WRITE_FLAG_MORE = 0x02;
inline constexpr std::uint8_t TCP_PRIO_NORMAL = 64;

namespace tf {
inline constexpr std::uint16_t ACK_DELAY = 0x0001;      // an ACK is owed at the next fast tick
inline constexpr std::uint16_t ACK_NOW = 0x0002;        // an ACK goes out with the next output
inline constexpr std::uint16_t IN_RECOVERY = 0x0004;    // fast recovery after three duplicate ACKs
inline constexpr std::uint16_t CLOSE_PENDING = 0x0008;  // the FIN could not be queued yet
inline constexpr std::uint16_t RX_CLOSED = 0x0010;      // the application shut its receive side
inline constexpr std::uint16_t FIN_QUEUED = 0x0020;     // our FIN is queued or sent
inline constexpr std::uint16_t NAGLE_MEM_ERR =
    0x0040;                                         // a write failed: send small segments anyway
inline constexpr std::uint16_t WND_SCALE = 0x0080;  // both sides use window scaling
inline constexpr std::uint16_t SACK = 0x0100;       // the peer allows SACK blocks
inline constexpr std::uint16_t OUTPUT_DEFERRED = 0x0200;  // output waits for the batch's end
inline constexpr std::uint16_t SACK_OWED = 0x0400;        // an out-of-order arrival awaits its ACK
}  // namespace tf

enum class PcbList : std::uint8_t { None, Bound, Active, TimeWait, Listen };

inline constexpr std::uint16_t kNoPcb = 0xFFFF;

struct TcpPcb {
  std::uint16_t gen = 0;
  bool in_use = false;
  PcbList list = PcbList::None;
  std::uint16_t prev = kNoPcb;  // links of the active or TIME-WAIT list
  std::uint16_t next = kNoPcb;

  TcpState state = TcpState::Closed;
  IpAddr local_ip;
  IpAddr remote_ip;
  std::uint16_t local_port = 0;
  std::uint16_t remote_port = 0;
  std::uint8_t prio = TCP_PRIO_NORMAL;
  std::uint16_t flags = 0;

  void* arg = nullptr;
  tcp_accept_fn accept = nullptr;
  tcp_recv_fn recv = nullptr;
  tcp_sent_fn sent = nullptr;
  tcp_err_fn errf = nullptr;
  TcpHandle listener;  // the listener whose accept callback completes the handshake

  // Receiving (RFC 9293 3.3.1). rcv_wnd is what the application has not
  // consumed yet; rcv_ann_wnd what was last announced.
  SeqNum rcv_nxt;
  std::uint32_t rcv_wnd = 0;
  std::uint32_t rcv_ann_wnd = 0;
  SeqNum rcv_ann_right_edge;
  std::uint8_t rcv_scale = 0;
  std::uint8_t snd_scale = 0;
  OoseqQueue ooseq;  // out-of-order data

  // Timers, in slow ticks of 500 ms.
  std::uint32_t tmr = 0;     // tick of the last activity
  std::int32_t rtime = -1;   // retransmission timer; -1 when stopped
  std::uint32_t rttest = 0;  // tick when the timed segment left; 0 when none is timed
  SeqNum rtseq;
  std::int32_t sa = 0;  // smoothed RTT, scaled by 8 (RFC 6298 2)
  std::int32_t sv = 0;  // RTT variance, scaled by 4
  std::int32_t rto = 0;
  std::uint8_t nrtx = 0;  // retransmissions of the current segment
  std::uint8_t persist_cnt = 0;
  std::uint8_t persist_backoff = 0;  // 0: persist timer off
  std::uint8_t persist_probe = 0;

  // Sending.
  std::uint16_t mss = 536;
  SeqNum lastack;  // SND.UNA
  SeqNum snd_nxt;
  SeqNum snd_wl1;
  SeqNum snd_wl2;
  SeqNum snd_lbb;  // next byte to be queued by tcp_write
  std::uint32_t snd_wnd = 0;
  std::uint32_t snd_wnd_max = 0;
  std::uint32_t snd_buf = 0;
  std::uint16_t snd_queuelen = 0;
  std::uint32_t cwnd = 1;
  std::uint32_t ssthresh = 0;
  std::uint32_t bytes_acked = 0;  // appropriate byte counting (RFC 3465)
  std::uint8_t dupacks = 0;
  // SND.NXT when fast recovery began or a retransmission timeout struck (RFC
  // 6582); never behind SND.UNA.
  SeqNum recover;
  SeqNum sack_high;    // highest end of the peer's SACK blocks; never behind SND.UNA
  SeqNum rexmit_mark;  // SND.NXT when the segment at SND.UNA was last queued again
  SegQueue unsent;
  SegQueue unacked;  // sorted by sequence number
};

}  // namespace qn::tcpip
