/*
 * Drives a core with no device and no real clock. Crafted IPv4 packets go in through ip_input,
 * each packet the core sends is copied into `out`, and the TCP callbacks write what they see into
 * one Recorder, whose flags also steer their answers. take() empties `out` and parses it into Sent
 * records. Time is the counter `now`, which moves only in advance(), so timers fire only when a
 * test asks.
 */
#include "core_fixture.hpp"

#include "tcpip/wire/checksum.hpp"
#include "tcpip/wire/ipv4.hpp"
#include "tcpip/wire/udp.hpp"

namespace qn::tcpip::test {
namespace {

// A null handle is the core's report that it had no memory for a connection; it is counted apart
// from `accepted`. A refused connection is not recorded either, so `accepted` holds just those
// answered with ERR_OK.
err_t on_accept(void* arg, TcpHandle pcb, err_t err) {
  auto* r = static_cast<Recorder*>(arg);
  if (!pcb) {
    EXPECT_EQ(err, ERR_MEM);
    ++r->accept_mem_errors;
    return ERR_MEM;
  }
  if (r->refuse) {
    return ERR_VAL;
  }
  r->accepted.push_back(pcb);
  return ERR_OK;
}

err_t on_recv(void* arg, TcpHandle pcb, const ByteSpan* data, err_t) {
  auto* r = static_cast<Recorder*>(arg);
  ++r->recv_calls;
  if (!data) {
    ++r->fins;
    return ERR_OK;
  }
  r->received.insert(r->received.end(), data->begin(), data->end());
  // The bytes are recorded before the abort. After tcp_abort the handle is dead, so this path
  // returns ERR_ABRT at once and never reaches tcp_recved.
  if (r->abort_in_recv) {
    r->core->tcp_abort(pcb);
    return ERR_ABRT;
  }
  if (r->recved_all) {
    r->core->tcp_recved(pcb, static_cast<std::uint16_t>(data->size()));
  }
  return ERR_OK;
}

err_t on_sent(void* arg, TcpHandle, std::uint16_t len) {
  static_cast<Recorder*>(arg)->sent_bytes += len;
  return ERR_OK;
}

void on_err(void* arg, err_t err) { static_cast<Recorder*>(arg)->errors.push_back(err); }

// Installs the other callbacks only once the connection is accepted. No tcp_arg call is made here:
// on_recv, on_sent and on_err cast their argument to Recorder, so they rely on the connection
// carrying the listener's argument.
err_t on_accept_install(void* arg, TcpHandle pcb, err_t err) {
  const err_t r = on_accept(arg, pcb, err);
  if (r == ERR_OK) {
    auto* rec = static_cast<Recorder*>(arg);
    rec->core->tcp_recv(pcb, on_recv);
    rec->core->tcp_sent(pcb, on_sent);
    rec->core->tcp_err(pcb, on_err);
  }
  return r;
}

}  // namespace

Sent parse_sent(const Bytes& packet) {
  Sent s;
  s.raw = packet;
  auto ip = Ipv4View::checked(packet);
  EXPECT_TRUE(ip.has_value());
  if (!ip) {
    return s;
  }
  s.src = ip->src();
  s.dst = ip->dst();
  s.ttl = packet[8];
  s.protocol = ip->protocol();
  // Summing a header together with its own checksum field gives zero when the checksum is right;
  // the TCP and UDP check below works the same way, with the pseudo-header added.
  s.ip_checksum_ok = internet_checksum({packet.data(), ip->header_len()}) == 0;
  const ByteSpan l4 = ip->payload();
  Checksum sum;
  sum.add_pseudo_header(s.src, s.dst, s.protocol, l4.size());
  sum.add(l4);
  s.l4_checksum_ok = sum.finish() == 0;
  if (s.protocol == kProtoTcp) {
    auto v = TcpView::checked(l4);
    EXPECT_TRUE(v.has_value());
    s.tcp = TcpRepr::parse(*v);
    // The payload is copied and the span then emptied, because take() clears the packets after
    // parsing and a span into them would dangle.
    s.payload.assign(s.tcp.payload.begin(), s.tcp.payload.end());
    s.tcp.payload = {};
  } else if (s.protocol == kProtoUdp) {
    auto v = UdpView::checked(l4);
    EXPECT_TRUE(v.has_value());
    s.udp_src = v->src_port();
    s.udp_dst = v->dst_port();
    s.udp_checksum = load_be16(l4.data() + 6);
    s.payload.assign(v->payload().begin(), v->payload().end());
  }
  return s;
}

Bytes tcp_packet(const IpAddr& src, const IpAddr& dst, const TcpRepr& tcp) {
  Bytes b(kIpv4HeaderLen + tcp.buffer_len());
  tcp.emit(b.data() + kIpv4HeaderLen, src, dst);
  Ipv4Repr{src, dst, kProtoTcp, 64, 1, tcp.buffer_len()}.emit(b.data());
  return b;
}

Bytes udp_packet(const IpAddr& src, std::uint16_t sport, const IpAddr& dst, std::uint16_t dport,
                 ByteSpan payload) {
  UdpRepr u{sport, dport, payload};
  Bytes b(kIpv4HeaderLen + u.buffer_len());
  u.emit(b.data() + kIpv4HeaderLen, src, dst);
  Ipv4Repr{src, dst, kProtoUdp, 64, 1, u.buffer_len()}.emit(b.data());
  return b;
}

CoreFixture::CoreFixture() {
  rec.core = &core;
  NetifConfig cfg;
  cfg.state = &out;
  cfg.output_ip4 = [](void* state, ByteSpan packet) {
    static_cast<std::vector<Bytes>*>(state)->emplace_back(packet.begin(), packet.end());
  };
  core.netif_add(cfg);
  core.netif_set_up();
  TcpHandle pcb = core.tcp_new();
  EXPECT_EQ(core.tcp_bind(pcb, IpAddr::any(IpType::V4), 0), ERR_OK);
  listener = core.tcp_listen_with_backlog(pcb, 255);
  EXPECT_TRUE(listener);
  // Port 0 makes the listener match any destination port, which is how establish() reaches it on
  // kServerPort. The calls from here on use the handle that listen returned, not `pcb`.
  core.tcp_set_local_port(listener, 0);
  core.tcp_arg(listener, &rec);
  core.tcp_accept(listener, on_accept_install);
  udp = core.udp_new();
  EXPECT_EQ(core.udp_bind(udp, IpAddr::any(IpType::V4), 0), ERR_OK);
  core.udp_set_local_port(udp, 0);
  core.udp_recv(
      udp,
      [](void* arg, UdpHandle, ByteSpan data, const IpAddr& addr, std::uint16_t port) {
        static_cast<std::vector<UdpIn>*>(arg)->push_back(
            {Bytes(data.begin(), data.end()), addr, port});
      },
      &udp_in);
}

TcpRepr CoreFixture::from_app(std::uint8_t flags, SeqNum seq, SeqNum ack, ByteSpan payload) const {
  TcpRepr r;
  r.src_port = kAppPort;
  r.dst_port = kServerPort;
  r.seq = seq;
  r.ack = ack;
  r.flags = flags;
  r.window = 0xFFFF;
  r.payload = payload;
  return r;
}

// Moves in steps of at most one timer interval, so two and a half intervals give three timer runs,
// the last exactly at `end`. The signed difference keeps the loop right when `now` wraps.
void CoreFixture::advance(std::uint32_t ms) {
  const std::uint32_t end = now + ms;
  while (static_cast<std::int32_t>(end - now) > 0) {
    const std::uint32_t step = std::min<std::uint32_t>(TCP_TMR_INTERVAL, end - now);
    now += step;
    core.sys_check_timeouts(now);
  }
}

std::vector<Sent> CoreFixture::take() {
  std::vector<Sent> r;
  for (const Bytes& b : out) {
    r.push_back(parse_sent(b));
  }
  out.clear();
  return r;
}

// Expects the SYN to draw exactly one packet, so packets still in `out` from earlier must be taken
// first.
TcpHandle CoreFixture::establish(bool window_scale, bool sack, std::uint16_t mss) {
  TcpRepr syn = from_app(tcp_flag::SYN, app_seq);
  syn.mss = mss;
  if (window_scale) {
    syn.window_scale = 7;
  }
  syn.sack_permitted = sack;
  const std::size_t accepted = rec.accepted.size();
  feed_tcp(syn);
  auto sent = take();
  EXPECT_EQ(sent.size(), 1u);
  if (sent.size() != 1) {
    return {};
  }
  // A SYN uses up one sequence number on each side: an app_seq of 1000 becomes 1001.
  app_seq += 1;
  server_seq = sent[0].tcp.seq + 1;
  TcpRepr ack = from_app(tcp_flag::ACK, app_seq, server_seq);
  ack.window = window_scale ? 0x2000 : 0xFFFF;  // 1 MiB with the shift of 7
  feed_tcp(ack);
  EXPECT_EQ(rec.accepted.size(), accepted + 1);
  // Compared with the count from before the SYN, so a refused handshake yields an empty handle and
  // not an earlier connection.
  return rec.accepted.size() == accepted ? TcpHandle{} : rec.accepted.back();
}

}  // namespace qn::tcpip::test
