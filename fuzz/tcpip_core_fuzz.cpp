// Packets from applications through the TUN into the core, set up as the bridge
// sets it up (a catch-all listener and UDP endpoint). The input is a script:
// well-formed segments of a few flows with the fields it chooses, raw packets
// (checksums made right or left as they are), UDP datagrams, the clock moving on
// with the timers run, and the application's side reading, writing and closing,
// also from inside the callbacks. Every packet the core sends must carry right
// IPv4 and TCP or UDP checksums, and its data must stay within the window the
// application's side offered.

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "support/fuzz.hpp"
#include "tcpip/core.hpp"
#include "tcpip/wire/checksum.hpp"
#include "tcpip/wire/ipv4.hpp"
#include "tcpip/wire/tcp.hpp"
#include "tcpip/wire/udp.hpp"

namespace {

using namespace qn::tcpip;
using qn::Bytes;
using qn::ByteSpan;

const IpAddr kServer = IpAddr::v4(203, 0, 113, 5);
const std::array<IpAddr, 2> kApps{IpAddr::v4(192, 0, 2, 1), IpAddr::v4(198, 51, 100, 7)};
constexpr std::array<std::uint16_t, 2> kAppPorts{40000, 40001};
constexpr std::array<std::uint16_t, 2> kServerPorts{443, 53};

// What the application's side offered each connection as its receive window,
// read as generously as the rules allow: the core may move its window's left
// edge to any acknowledgment up to what it sent, and keep any window offered on
// the way. So the highest such acknowledgment plus the largest window bounds the
// window's right edge; data the core sends must end within it, and a window probe
// may pass it by its one byte.
class PeerWindows {
 public:
  // Every TCP segment the core is given, before it sees it.
  void from_app(ByteSpan packet) {
    const auto seg = tcp_of(packet);
    if (!seg) {
      return;
    }
    Flow& f = flow(seg->src, seg->tcp.src_port, seg->dst, seg->tcp.dst_port);
    const TcpRepr& tcp = seg->tcp;
    if (tcp.flags & tcp_flag::SYN) {
      // A SYN's window is never scaled.
      f.syn_window = std::max<std::uint32_t>(f.syn_window, tcp.window);
      if (tcp.window_scale) {
        f.offered_shift =
            std::max<std::uint8_t>(f.offered_shift, std::min<std::uint8_t>(*tcp.window_scale, 14));
      }
    } else {
      f.window = std::max<std::uint32_t>(f.window, tcp.window);
    }
    if ((tcp.flags & tcp_flag::ACK) && f.isn && tcp.ack - *f.isn <= f.sent_end) {
      f.acked = std::max(f.acked, tcp.ack - *f.isn);
    }
  }

  // Every TCP segment the core sends.
  void from_core(ByteSpan packet) {
    const auto seg = tcp_of(packet);
    QN_FUZZ_CHECK(seg.has_value());
    const TcpRepr& tcp = seg->tcp;
    Flow& f = flow(seg->dst, tcp.dst_port, seg->src, tcp.src_port);
    if (tcp.flags & tcp_flag::SYN) {
      if (f.isn != tcp.seq) {
        // A new connection on the same addresses and ports.
        f.isn = tcp.seq;
        f.acked = f.sent_end = 0;
      }
      f.core_scales = f.core_scales || tcp.window_scale.has_value();
    }
    // A reset may carry any number the other side gave.
    if (!f.isn || (tcp.flags & tcp_flag::RST)) {
      QN_FUZZ_CHECK(tcp.payload.empty());
      return;
    }
    const std::uint32_t start = tcp.seq - *f.isn;
    f.sent_end = std::max(f.sent_end, start + tcp.seq_len());
    if (tcp.payload.empty()) {
      return;
    }
    const std::uint8_t shift = f.core_scales ? f.offered_shift : 0;
    const std::uint64_t right_edge =
        std::uint64_t{f.acked} +
        std::max<std::uint64_t>(f.syn_window, std::uint64_t{f.window} << shift);
    const std::uint64_t end = std::uint64_t{start} + tcp.payload.size();
    QN_FUZZ_CHECK(end <= right_edge || (tcp.payload.size() == 1 && start <= right_edge));
  }

  void clear() { flows_.clear(); }

 private:
  struct Parsed {
    IpAddr src;
    IpAddr dst;
    TcpRepr tcp;
  };
  struct Flow {
    IpAddr app;
    std::uint16_t app_port = 0;
    IpAddr core;
    std::uint16_t core_port = 0;
    std::uint32_t syn_window = 0;
    std::uint32_t window = 0;  // unscaled
    std::uint8_t offered_shift = 0;
    bool core_scales = false;
    std::optional<SeqNum> isn;  // the core's, from its SYN
    // From the core's initial sequence number on.
    std::uint32_t acked = 0;
    std::uint32_t sent_end = 0;
  };

  // Read as the core reads its input, checksums aside.
  static std::optional<Parsed> tcp_of(ByteSpan packet) {
    const auto ip = Ipv4View::checked(packet);
    if (!ip || ip->protocol() != kProtoTcp || ip->is_fragment()) {
      return std::nullopt;
    }
    const auto view = TcpView::checked(ip->payload());
    if (!view) {
      return std::nullopt;
    }
    return Parsed{ip->src(), ip->dst(), TcpRepr::parse(*view)};
  }

  Flow& flow(const IpAddr& app, std::uint16_t app_port, const IpAddr& core,
             std::uint16_t core_port) {
    for (Flow& f : flows_) {
      if (f.app == app && f.app_port == app_port && f.core == core && f.core_port == core_port) {
        return f;
      }
    }
    return flows_.emplace_back(
        Flow{.app = app, .app_port = app_port, .core = core, .core_port = core_port});
  }

  std::vector<Flow> flows_;
};

void check_sent(void* state, ByteSpan packet) {
  const auto ip = Ipv4View::checked(packet);
  QN_FUZZ_CHECK(ip.has_value());
  QN_FUZZ_CHECK(internet_checksum(packet.first(ip->header_len())) == 0);
  const ByteSpan l4 = ip->payload();
  QN_FUZZ_CHECK(ip->protocol() == kProtoTcp || ip->protocol() == kProtoUdp);
  Checksum sum;
  sum.add_pseudo_header(ip->src(), ip->dst(), ip->protocol(), l4.size());
  sum.add(l4);
  QN_FUZZ_CHECK(sum.finish() == 0);
  if (ip->protocol() == kProtoTcp) {
    static_cast<PeerWindows*>(state)->from_core(packet);
  }
}

struct App {
  Core* core = nullptr;
  qn::fuzz::Input* script = nullptr;
  std::vector<TcpHandle> conns;
  // What the callbacks do is read from the script as they run.
  std::uint8_t choice() { return script->u8(); }
};

err_t on_recv(void* arg, TcpHandle pcb, const ByteSpan* data, err_t) {
  auto* app = static_cast<App*>(arg);
  const std::uint8_t c = app->choice();
  if (c % 8 == 0) {
    app->core->tcp_abort(pcb);
    return ERR_ABRT;
  }
  if (c % 8 == 1) {
    app->core->tcp_close(pcb);
    return ERR_ABRT;
  }
  if (data && c % 8 < 6) {
    app->core->tcp_recved(pcb, static_cast<std::uint16_t>(data->size()));
  }
  return ERR_OK;
}

err_t on_sent(void*, TcpHandle, std::uint16_t) { return ERR_OK; }
void on_err(void*, err_t) {}

err_t on_accept(void* arg, TcpHandle pcb, err_t) {
  auto* app = static_cast<App*>(arg);
  if (!pcb || app->choice() % 16 == 0) {
    return ERR_MEM;
  }
  app->core->tcp_arg(pcb, app);
  app->core->tcp_recv(pcb, on_recv);
  app->core->tcp_sent(pcb, on_sent);
  app->core->tcp_err(pcb, on_err);
  app->conns.push_back(pcb);
  return ERR_OK;
}

Bytes ip_packet(const IpAddr& src, const IpAddr& dst, std::uint8_t protocol, std::size_t l4_len) {
  Bytes b(kIpv4HeaderLen + l4_len);
  Ipv4Repr{src, dst, protocol, 64, 1, l4_len}.emit(b.data());
  return b;
}

Bytes tcp_segment(qn::fuzz::Input& in, std::uint32_t& isn) {
  const std::uint8_t flow = in.u8();
  TcpRepr tcp;
  tcp.src_port = kAppPorts[flow & 1];
  tcp.dst_port = kServerPorts[flow >> 1 & 1];
  tcp.flags = in.u8();
  // Sequence numbers near the few the flows use, so segments land in windows.
  const std::uint16_t jump = in.u16();
  tcp.seq = SeqNum(isn + jump);
  if (jump >= 0xF000) {
    isn += jump & 0x0FFF;
  }
  tcp.ack = SeqNum((std::uint32_t{in.u16()} << 16 | in.u16()));
  tcp.window = in.u16();
  const std::uint8_t options = in.u8();
  if (options & 1) tcp.mss = in.u16();
  if (options & 2) tcp.window_scale = in.u8();
  tcp.sack_permitted = options & 4;
  if (options & 8) {
    tcp.sack_count = in.u8() % (kMaxSackBlocks + 1);
    for (std::uint8_t i = 0; i < tcp.sack_count; ++i) {
      tcp.sack[i] = {SeqNum(isn + in.u16()), SeqNum(isn + in.u16())};
    }
  }
  tcp.payload = in.take(in.u16() % 1400);
  const IpAddr& src = kApps[flow >> 2 & 1];
  Bytes b = ip_packet(src, kServer, kProtoTcp, tcp.buffer_len());
  tcp.emit(b.data() + kIpv4HeaderLen, src, kServer);
  return b;
}

Bytes udp_datagram(qn::fuzz::Input& in) {
  const std::uint8_t flow = in.u8();
  UdpRepr udp{kAppPorts[flow & 1], kServerPorts[flow >> 1 & 1], in.take(in.u16() % 1400)};
  const IpAddr& src = kApps[flow >> 2 & 1];
  Bytes b = ip_packet(src, kServer, kProtoUdp, udp.buffer_len());
  udp.emit(b.data() + kIpv4HeaderLen, src, kServer);
  return b;
}

// Any bytes; with the script's say, the IPv4 header's checksum and (for TCP and
// UDP) the transport checksum made right.
Bytes raw_packet(qn::fuzz::Input& in) {
  const bool fix = in.u8() & 1;
  const ByteSpan bytes = in.take(in.u16() % 1600);
  Bytes b(bytes.begin(), bytes.end());
  const auto ip = Ipv4View::checked(b);
  if (!fix || !ip) {
    return b;
  }
  const std::size_t hl = ip->header_len();
  const std::size_t l4_len = ip->payload().size();
  const std::uint8_t protocol = ip->protocol();
  const std::size_t sum_at = protocol == kProtoTcp ? 16 : protocol == kProtoUdp ? 6 : 0;
  if (sum_at != 0 && l4_len >= sum_at + 2) {
    b[hl + sum_at] = b[hl + sum_at + 1] = 0;
    Checksum sum;
    sum.add_pseudo_header(ip->src(), ip->dst(), protocol, l4_len);
    sum.add(ByteSpan(b).subspan(hl, l4_len));
    const std::uint16_t v = sum.finish();
    b[hl + sum_at] = static_cast<std::uint8_t>(v >> 8);
    b[hl + sum_at + 1] = static_cast<std::uint8_t>(v);
  }
  b[10] = b[11] = 0;
  const std::uint16_t v = internet_checksum(ByteSpan(b).first(hl));
  b[10] = static_cast<std::uint8_t>(v >> 8);
  b[11] = static_cast<std::uint8_t>(v);
  return b;
}

void app_step(App& app, qn::fuzz::Input& in) {
  if (app.conns.empty()) {
    return;
  }
  const TcpHandle pcb = app.conns[in.u8() % app.conns.size()];
  if (!app.core->tcp_pcb(pcb)) {
    return;
  }
  switch (in.u8() % 6) {
    case 0: {
      const ByteSpan data = in.take(in.u16() % 8192);
      (void)app.core->tcp_write(pcb, data.data(), static_cast<std::uint16_t>(data.size()),
                                TCP_WRITE_FLAG_COPY);
      break;
    }
    case 1:
      (void)app.core->tcp_output(pcb);
      break;
    case 2:
      app.core->tcp_recved(pcb, in.u16());
      break;
    case 3:
      (void)app.core->tcp_close(pcb);
      break;
    case 4:
      (void)app.core->tcp_shutdown(pcb, 0, 1);
      break;
    case 5:
      app.core->tcp_abort(pcb);
      break;
  }
}

}  // namespace

// The core takes its memory once, when made; making one per input would cost
// more than the input. So one core serves every input and each input ends by
// resetting every connection, after which nothing of the pools may stay in use.
struct Stack {
  Stack() : core(now, 0x12345678) {
    NetifConfig cfg;
    cfg.output_ip4 = check_sent;
    cfg.state = &windows;
    core.netif_add(cfg);
    core.netif_set_up();
    listener = core.tcp_new();
    QN_FUZZ_CHECK(core.tcp_bind(listener, IpAddr::any(IpType::V4), 0) == ERR_OK);
    listener = core.tcp_listen_with_backlog(listener, 255);
    QN_FUZZ_CHECK(listener);
    core.tcp_set_local_port(listener, 0);
    core.tcp_accept(listener, on_accept);
    udp = core.udp_new();
    QN_FUZZ_CHECK(core.udp_bind(udp, IpAddr::any(IpType::V4), 0) == ERR_OK);
    core.udp_set_local_port(udp, 0);
    core.udp_recv(
        udp,
        [](void* arg, UdpHandle pcb, ByteSpan payload, const IpAddr& addr, std::uint16_t port) {
          // Answered at once, from the address the application sent to.
          auto* core = static_cast<Core*>(arg);
          (void)core->udp_sendto_if_src(pcb, payload, addr, port, kServer);
        },
        &core);
    listener_pcbs = core.tcp_pcbs_in_use();
  }

  void reset() {
    core.end_input_batch();
    while (const TcpHandle h = core.tcp_active_head()) {
      core.tcp_abort(h);
    }
    while (const TcpHandle h = core.tcp_time_wait_head()) {
      core.tcp_abort(h);
    }
    core.reset_timeouts();
    QN_FUZZ_CHECK(core.tcp_pcbs_in_use() == listener_pcbs);
    QN_FUZZ_CHECK(core.segments_in_use() == 0);
    QN_FUZZ_CHECK(core.rx_buffers_in_use() == 0);
    windows.clear();
  }

  // Before the core, which points at it.
  PeerWindows windows;
  std::uint32_t now = 1000;
  Core core;
  TcpHandle listener;
  UdpHandle udp;
  std::size_t listener_pcbs = 0;
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Stack* stack = new Stack;
  Core& core = stack->core;
  std::uint32_t& now = stack->now;
  qn::fuzz::Input in(data, size);
  App app;
  app.core = &core;
  app.script = &in;
  core.tcp_arg(stack->listener, &app);

  auto input = [&](const Bytes& packet) {
    stack->windows.from_app(packet);
    core.ip_input(packet, now);
  };
  std::uint32_t isn = 0x10000000;
  for (int steps = 0; steps < 256 && !in.empty(); ++steps) {
    switch (in.u8() % 7) {
      case 0:
      case 1:
        input(tcp_segment(in, isn));
        break;
      case 2:
        input(udp_datagram(in));
        break;
      case 3:
        input(raw_packet(in));
        break;
      case 4:
        now += in.u16();
        core.sys_check_timeouts(now);
        break;
      case 5:
        app_step(app, in);
        break;
      case 6:
        if (in.u8() & 1) {
          core.begin_input_batch();
        } else {
          core.end_input_batch();
        }
        break;
    }
  }
  core.end_input_batch();
  // Let the timers run out for a while, as on a stack left alone.
  for (int i = 0; i < 64; ++i) {
    const auto due = core.poll_at();
    if (!due) {
      break;
    }
    now = *due;
    core.sys_check_timeouts(now);
  }
  stack->reset();
  return 0;
}
