// IPv4 and TCP input rules of the core, with crafted packets.

#include <gtest/gtest.h>

#include "support/core_fixture.hpp"
#include "tcpip/wire/ipv4.hpp"

namespace qn::tcpip::test {
namespace {

// Puts crafted IPv4, TCP and UDP packets into the core and checks both what it sends back and what
// it reports to the application. A test builds a packet with the fixture's helpers, feeds it, and
// then drains the output with take(), so later checks see only what was sent since. The callbacks
// leave their traces in rec and udp_in, which are read beside the packets. The handshake tests
// walk through SYN, SYN-ACK and ACK by hand, because the acknowledgment must be computed from the
// sequence number the core chose.
class CoreInput : public CoreFixture {};

TEST_F(CoreInput, CatchAllAnswersSynForAnyDestinationAndAcceptsOnHandshakeAck) {
  struct Case {
    const char* name;
    std::uint16_t port;
  };
  for (const Case& c : {Case{"https", 443}, Case{"port 0", 0}}) {
    SCOPED_TRACE(c.name);
    // A fresh record makes the size checks below count this case's handshake alone. The assignment
    // replaces the core pointer too, so it has to be set again.
    rec = Recorder{};
    rec.core = &core;
    TcpRepr syn = from_app(tcp_flag::SYN, SeqNum(5000));
    syn.dst_port = c.port;
    syn.mss = 1460;
    feed_tcp(syn);
    auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    const Sent& sa = sent[0];
    EXPECT_EQ(sa.src, kServer);
    EXPECT_EQ(sa.dst, kApp);
    EXPECT_EQ(sa.ttl, 255);
    EXPECT_TRUE(sa.ip_checksum_ok);
    EXPECT_TRUE(sa.l4_checksum_ok);
    EXPECT_EQ(sa.tcp.src_port, c.port);
    EXPECT_EQ(sa.tcp.dst_port, kAppPort);
    EXPECT_EQ(sa.tcp.flags, tcp_flag::SYN | tcp_flag::ACK);
    // The SYN itself takes one sequence number, so 5000 is acknowledged as 5001.
    EXPECT_EQ(sa.tcp.ack, SeqNum(5001));
    // The core announces its own limit of 1360 and does not repeat the 1460 that the peer offered.
    EXPECT_EQ(sa.tcp.mss, std::optional<std::uint16_t>(1360));
    // The application is asked only once the handshake completes.
    EXPECT_TRUE(rec.accepted.empty());

    TcpRepr ack = from_app(tcp_flag::ACK, SeqNum(5001), sa.tcp.seq + 1);
    ack.dst_port = c.port;
    feed_tcp(ack);
    ASSERT_EQ(rec.accepted.size(), 1u);
    const TcpPcb* pcb = core.tcp_pcb(rec.accepted[0]);
    ASSERT_NE(pcb, nullptr);
    EXPECT_EQ(pcb->state, TcpState::Established);
    EXPECT_EQ(pcb->local_ip, kServer);
    EXPECT_EQ(pcb->local_port, c.port);
    EXPECT_EQ(pcb->remote_ip, kApp);
    EXPECT_EQ(pcb->remote_port, kAppPort);
    // Ends the connection before the next case and discards whatever the abort sent, so that the
    // next case's count of one packet holds.
    core.tcp_abort(rec.accepted[0]);
    take();
  }
}

TEST_F(CoreInput, SynOptionsDecideWindowScaleSackAndMss) {
  struct Case {
    const char* name;
    bool window_scale;
    bool sack;
    std::optional<std::uint16_t> mss;
    std::uint16_t want_mss;
    std::uint16_t want_window_after;  // window field of the first ACK after the handshake
  };
  // An offer of 1460 is capped at 1360, 500 is kept, a missing option means 536, and 0 is treated
  // like an offer above the cap. Without window scaling the field can show no more than 0xFFFF.
  const Case cases[] = {
      {"scale and sack", true, true, 1460, 1360, TCP_WND >> 7},
      {"no options", false, false, std::nullopt, 536, 0xFFFF},
      {"mss 0 clamped", false, false, 0, 1360, 0xFFFF},
      {"small mss kept", true, false, 500, 500, TCP_WND >> 7},
  };
  std::uint16_t port = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpRepr syn = from_app(tcp_flag::SYN, SeqNum(7000));
    syn.src_port = port++;
    syn.mss = c.mss;
    if (c.window_scale) {
      // The peer's shift of 9 differs from the core's 7, so the check on the SYN-ACK proves that
      // the core sends its own shift and does not echo the peer's.
      syn.window_scale = 9;
    }
    syn.sack_permitted = c.sack;
    feed_tcp(syn);
    auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    const TcpRepr& sa = sent[0].tcp;
    // The window of a SYN is never scaled.
    EXPECT_EQ(sa.window, 0xFFFF);
    EXPECT_EQ(sa.window_scale, c.window_scale ? std::optional<std::uint8_t>(7) : std::nullopt);
    EXPECT_EQ(sa.sack_permitted, c.sack);

    TcpRepr ack = from_app(tcp_flag::ACK, SeqNum(7001), sa.seq + 1);
    ack.src_port = syn.src_port;
    feed_tcp(ack);
    ASSERT_FALSE(rec.accepted.empty());
    // The record is not reset between these cases, so the list keeps growing and this case's
    // connection is the last entry.
    const TcpHandle h = rec.accepted.back();
    EXPECT_EQ(core.tcp_pcb(h)->mss, c.want_mss);
    // Data makes the core answer; its window field shows the scaling.
    const std::uint8_t byte[1] = {'x'};
    TcpRepr d1 = from_app(tcp_flag::ACK | tcp_flag::PSH, SeqNum(7001), sa.seq + 1, byte);
    d1.src_port = syn.src_port;
    // The first segment holds one byte at 7001, so its copy continues at 7002 without a gap.
    TcpRepr d2 = d1;
    d2.seq = SeqNum(7002);
    feed_tcp(d1);
    feed_tcp(d2);  // the second segment is acknowledged at once
    core.tcp_recved(h, 2);
    sent = take();
    ASSERT_FALSE(sent.empty());
    // Two bytes have arrived, so the field must show two less than the full window: 65533
    // unscaled, or the reduced window shifted by 7. The value 0xFFFF marks the unscaled cases. The
    // subtraction comes before the shift, as the core scales what is left.
    const std::uint32_t unscaled = c.want_window_after == 0xFFFF ? 0xFFFF - 2 : (TCP_WND - 2) >> 7;
    EXPECT_EQ(sent.back().tcp.window, unscaled);
    core.tcp_abort(h);
    take();
  }
}

TEST_F(CoreInput, DropsFragmentsIcmpBroadcastAndMulticastButIgnoresChecksums) {
  TcpRepr syn = from_app(tcp_flag::SYN, SeqNum(1));
  const Bytes good = tcp_packet(kApp, kServer, syn);
  struct Case {
    const char* name;
    Bytes packet;
    bool answered;
  };
  // Each edit works on its own copy of the good packet. The checksums are not computed again, so
  // an edited packet that is answered also depends on the core not verifying them.
  auto with = [&](auto edit) {
    Bytes b = good;
    edit(b);
    return b;
  };
  auto options_header = [&] {
    // A 24-byte header: one NOP option word (RFC 791 options are accepted).
    Bytes b(good.begin(), good.begin() + 20);
    b.insert(b.end(), {1, 1, 1, 0});
    b.insert(b.end(), good.begin() + 20, good.end());
    b[0] = 0x46;
    store_be16(b.data() + 2, static_cast<std::uint16_t>(b.size()));
    return b;
  };
  // The edits address raw offsets: byte 0 is version and header length, 2 the total length, 6 and
  // 7 the fragment fields, 9 the protocol and 10 the IP checksum. After a 20-byte header the TCP
  // checksum starts at 20 + 16 = 36.
  const Case cases[] = {
      {"plain SYN", good, true},
      {"more fragments", with([](Bytes& b) { b[6] |= 0x20; }), false},
      {"fragment offset", with([](Bytes& b) { b[7] = 1; }), false},
      {"ICMP echo", with([](Bytes& b) {
         b[9] = 1;
         b[20] = 8;
       }),
       false},
      {"to broadcast", tcp_packet(kApp, IpAddr::v4(255, 255, 255, 255), syn), false},
      {"to multicast", tcp_packet(kApp, IpAddr::v4(224, 0, 0, 1), syn), false},
      {"from broadcast", tcp_packet(IpAddr::v4(255, 255, 255, 255), kServer, syn), false},
      {"from multicast", tcp_packet(IpAddr::v4(239, 1, 1, 1), kServer, syn), false},
      {"bad IP checksum", with([](Bytes& b) { b[10] ^= 0xFF; }), true},
      {"bad TCP checksum", with([](Bytes& b) { b[36] ^= 0xFF; }), true},
      {"24-byte header", options_header(), true},
      {"19 bytes", Bytes(good.begin(), good.begin() + 19), false},
      {"total length beyond packet", with([](Bytes& b) { store_be16(b.data() + 2, 200); }), false},
      {"header length 16", with([](Bytes& b) { b[0] = 0x44; }), false},
      {"IPv6", with([](Bytes& b) { b[0] = 0x60; }), false},
  };
  std::uint16_t port = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes p = c.packet;
    // A distinct source port per case, so no case meets another's connection.
    if (p.size() >= 40 && (p[0] & 0x0F) >= 5) {
      // The source port opens the TCP header, whose offset follows from the header length: 0x45
      // gives 20 and 0x46 gives 24. The condition leaves out the 19-byte packet and first bytes
      // 0x44 and 0x60, where this offset would be meaningless.
      store_be16(p.data() + (p[0] & 0x0F) * 4, port++);
    }
    feed(p);
    auto sent = take();
    EXPECT_EQ(sent.size(), c.answered ? 1u : 0u);
    if (c.answered && !sent.empty()) {
      EXPECT_EQ(sent[0].tcp.flags, tcp_flag::SYN | tcp_flag::ACK);
    }
  }
}

TEST_F(CoreInput, StrayAckIsResetAndStrayResetIgnored) {
  feed_tcp(from_app(tcp_flag::ACK, SeqNum(100), SeqNum(777)));
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tcp.flags, tcp_flag::RST | tcp_flag::ACK);
  // The reset takes its sequence number from the acknowledgment number of the stray ACK, which is
  // what its sender expects next. A reset is never answered with another, or two ends could go on
  // resetting each other.
  EXPECT_EQ(sent[0].tcp.seq, SeqNum(777));
  EXPECT_EQ(sent[0].src, kServer);
  feed_tcp(from_app(tcp_flag::RST, SeqNum(100)));
  EXPECT_TRUE(take().empty());
}

TEST_F(CoreInput, SegmentsOfAConnectionNeverReachTheListener) {
  const TcpHandle h = establish();
  rec.recved_all = true;
  const std::uint8_t data[3] = {'a', 'b', 'c'};
  // Even a segment the listener would reset (ACK) goes to the connection.
  feed_tcp(from_app(tcp_flag::ACK | tcp_flag::PSH, app_seq, server_seq, data));
  EXPECT_EQ(rec.received, Bytes({'a', 'b', 'c'}));
  // The listener answers a stray ACK with a reset, so a RST here would mean that the segment had
  // gone to it and not to the connection.
  for (const Sent& s : take()) {
    EXPECT_FALSE(s.tcp.flags & tcp_flag::RST);
  }
  core.tcp_abort(h);
}

TEST_F(CoreInput, NoFreeConnectionCallsAcceptWithErrMem) {
  // Closed connections that were never used cannot be reclaimed.
  while (core.tcp_new()) {
  }
  // The loop above took connections until tcp_new() returned an empty handle, so the SYN finds
  // none. The application learns of it through the accept callback, and the peer gets no packet at
  // all.
  feed_tcp(from_app(tcp_flag::SYN, SeqNum(1)));
  EXPECT_EQ(rec.accept_mem_errors, 1);
  EXPECT_TRUE(take().empty());
}

TEST_F(CoreInput, UdpReachesCatchAllWithSourceUntilRemoved) {
  const std::uint8_t payload[] = {1, 2, 3};
  for (const IpAddr& dst :
       {IpAddr::v4(203, 0, 113, 9), IpAddr::v4(8, 8, 8, 8), IpAddr::v4(255, 255, 255, 255)}) {
    feed(udp_packet(kApp, 5353, dst, 53, payload));
  }
  ASSERT_EQ(udp_in.size(), 3u);
  EXPECT_EQ(udp_in[0].src, kApp);
  EXPECT_EQ(udp_in[0].port, 5353);
  EXPECT_EQ(udp_in[0].data, Bytes({1, 2, 3}));
  // Once the endpoint is gone, a datagram to an address that worked before is dropped without any
  // reply, and the count stays at three.
  core.udp_remove(udp);
  feed(udp_packet(kApp, 5353, IpAddr::v4(203, 0, 113, 9), 53, payload));
  EXPECT_EQ(udp_in.size(), 3u);
  EXPECT_TRUE(take().empty());
}

TEST_F(CoreInput, UdpSendFromAnySourceWithChecksumAndTtl) {
  const UdpHandle s = core.udp_new();
  const IpAddr src = IpAddr::v4(203, 0, 113, 9);
  ASSERT_EQ(core.udp_bind(s, src, 53), ERR_OK);
  const std::uint8_t payload[] = {'h', 'i'};
  ASSERT_EQ(core.udp_sendto_if_src(s, payload, kApp, 5353, src), ERR_OK);
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].src, src);
  EXPECT_EQ(sent[0].dst, kApp);
  EXPECT_EQ(sent[0].ttl, 255);
  EXPECT_EQ(sent[0].udp_src, 53);
  EXPECT_EQ(sent[0].udp_dst, 5353);
  EXPECT_TRUE(sent[0].ip_checksum_ok);
  EXPECT_TRUE(sent[0].l4_checksum_ok);
  EXPECT_EQ(sent[0].payload, Bytes({'h', 'i'}));

  // A payload whose checksum computes to 0 is sent with 0xFFFF (RFC 768).
  Bytes zero = {'h', 'i', 0, 0};
  ASSERT_EQ(core.udp_sendto_if_src(s, zero, kApp, 5353, src), ERR_OK);
  const std::uint16_t c = take()[0].udp_checksum;
  // The payload keeps its length, so only the last word changes the sum. With that word 0 the
  // checksum c is the complement of the sum; putting c in its place brings the sum to 0xFFFF,
  // whose complement is 0.
  store_be16(zero.data() + 2, c);
  ASSERT_EQ(core.udp_sendto_if_src(s, zero, kApp, 5353, src), ERR_OK);
  EXPECT_EQ(take()[0].udp_checksum, 0xFFFF);

  // The largest datagram fits an IPv4 packet; one byte more does not.
  const Bytes big(65507, 'x');
  // 65507 is 65535 less 20 bytes of IPv4 header and 8 of UDP header. One byte more is refused with
  // ERR_BUF before anything is sent.
  EXPECT_EQ(core.udp_sendto_if_src(s, big, kApp, 5353, src), ERR_OK);
  EXPECT_EQ(take()[0].raw.size(), 65535u);
  EXPECT_EQ(core.udp_sendto_if_src(s, Bytes(65508, 'x'), kApp, 5353, src), ERR_BUF);
  EXPECT_TRUE(take().empty());
  // A second endpoint on the same address and port clashes; another address does not.
  const UdpHandle t = core.udp_new();
  EXPECT_EQ(core.udp_bind(t, src, 53), ERR_USE);
  EXPECT_EQ(core.udp_bind(t, IpAddr::v4(203, 0, 113, 10), 53), ERR_OK);
  core.udp_remove(t);
  core.udp_remove(s);
}

}  // namespace
}  // namespace qn::tcpip::test
