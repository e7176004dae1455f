// The bridge's slots, operations and messages, in process, with crafted packets.

#include "tcpip/bridge.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/log_capture.hpp"
#include "support/core_fixture.hpp"
#include "tcpip/port.hpp"

namespace qn::tcpip::test {
namespace {

// Both the record of what the bridge called and the switches for how the slots react. The lambdas
// in SetUp() capture nothing, so they reach it through the global `s`.
struct Slots {
  std::vector<Sent> out;
  std::vector<TcpHandle> accepted;
  struct Udp {
    IpAddr src, dst;
    std::uint16_t src_port, dst_port;
    int is_ipv6;
    Bytes data;
  };
  std::vector<Udp> udp;
  Bytes received;
  int fins = 0;
  std::vector<int> errors;
  std::uint32_t sent = 0;
  enum class OnAccept { Accept, Refuse, AbortItself } on_accept = OnAccept::Accept;
  // Both take effect after the bytes were added to `received`, and act on the connection accepted
  // last.
  bool abort_in_recv = false;
  bool close_in_recv = false;
};
Slots s;
int conn_token;  // the value that stands for "this flow" in the slots

// Drops lines of other sources, so tests can check how many lines the stack itself logged.
std::vector<std::string> lwip_lines(const log::Capture& capture) {
  std::vector<std::string> r;
  for (const auto& l : capture.lines()) {
    if (l.find(" lwip: ") != std::string::npos) {
      r.push_back(l);
    }
  }
  return r;
}

// Drives the bridge in process: feed() passes in a crafted packet, and the slots have recorded the
// outcome in `s` by the time it returns.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // `s` is global, so what the last test recorded or switched on would carry over.
    s = Slots{};
    bridge_set_output_fn([](const std::uint8_t* data, std::uint16_t len, int is_ipv6) {
      EXPECT_EQ(is_ipv6, 0);
      s.out.push_back(parse_sent(Bytes(data, data + len)));
    });
    bridge_set_accept_fn([](const std::uint8_t*, std::uint16_t, const std::uint8_t*, std::uint16_t,
                            int, TcpHandle pcb) -> void* {
      s.accepted.push_back(pcb);
      switch (s.on_accept) {
        case Slots::OnAccept::Accept:
          return &conn_token;
        case Slots::OnAccept::Refuse:
          return nullptr;
        case Slots::OnAccept::AbortItself:
          // The token comes back although the connection is gone, so a non-null result alone
          // doesn't mean there is something to attach it to.
          bridge_tcp_abort(pcb);
          return &conn_token;
      }
      return nullptr;
    });
    bridge_set_recv_fn([](void* conn, const std::uint8_t* data, std::uint16_t len) {
      EXPECT_EQ(conn, &conn_token);
      // Null data marks the peer's FIN and brings no bytes, so it must be handled before the
      // insert.
      if (!data) {
        ++s.fins;
        return;
      }
      s.received.insert(s.received.end(), data, data + len);
      if (s.abort_in_recv) {
        bridge_tcp_abort(s.accepted.back());
      }
      if (s.close_in_recv) {
        bridge_tcp_recved(s.accepted.back(), len);
        bridge_tcp_close(s.accepted.back());
      }
    });
    bridge_set_sent_fn([](void*, std::uint16_t len) { s.sent += len; });
    bridge_set_err_fn([](void* conn, int err) {
      EXPECT_EQ(conn, &conn_token);
      s.errors.push_back(err);
    });
    bridge_set_udp_recv_fn([](const std::uint8_t* src, std::uint16_t sport, const std::uint8_t* dst,
                              std::uint16_t dport, int is_ipv6, const std::uint8_t* data,
                              std::uint16_t len) {
      s.udp.push_back({IpAddr::from_bytes(IpType::V4, src), IpAddr::from_bytes(IpType::V4, dst),
                       sport, dport, is_ipv6, Bytes(data, data + len)});
    });
    bridge_reset_timeouts();
    bridge_init();
  }
  void TearDown() override { bridge_shutdown(); }

  void feed(const Bytes& p) { bridge_input(p.data(), static_cast<int>(p.size())); }
  TcpRepr seg(std::uint16_t sport, std::uint8_t flags, SeqNum seq, SeqNum ack = SeqNum(0),
              ByteSpan data = {}) {
    TcpRepr r;
    r.src_port = sport;
    r.dst_port = 443;
    r.seq = seq;
    r.ack = ack;
    r.flags = flags;
    r.window = 0xFFFF;
    r.payload = data;
    return r;
  }
  // Handshake from port `sport`; returns the server's next sequence number.
  SeqNum connect(std::uint16_t sport) {
    feed(tcp_packet(kApp, kServer, seg(sport, tcp_flag::SYN, SeqNum(100))));
    EXPECT_FALSE(s.out.empty());
    // A SYN takes one sequence number: the client goes on from 101, the server from its SYN-ACK's
    // number plus one. That is read before the last ACK, whose handling may send a RST when the
    // accept slot refuses.
    const SeqNum server = s.out.back().tcp.seq + 1;
    feed(tcp_packet(kApp, kServer, seg(sport, tcp_flag::ACK, SeqNum(101), server)));
    return server;
  }
  std::uint8_t last_flags() const { return s.out.empty() ? 0 : s.out.back().tcp.flags; }
};

TEST_F(Bridge, InputThatIsNoPacketDoesNothing) {
  log::Capture capture;
  const Bytes syn = tcp_packet(kApp, kServer, seg(1, tcp_flag::SYN, SeqNum(1)));
  // One byte short of the 40-byte IPv6 header; 0x60 puts version 6 in the upper four bits, as 0x55
  // puts version 5 below.
  Bytes v6(39, 0);
  v6[0] = 0x60;
  Bytes v5 = syn;
  v5[0] = 0x55;
  // 19 bytes are one short of the smallest IPv4 header. The empty entry is passed as a null
  // pointer with length 0.
  for (const Bytes& p : {Bytes(syn.begin(), syn.begin() + 19), v6, v5, Bytes{}}) {
    bridge_input(p.empty() ? nullptr : p.data(), static_cast<int>(p.size()));
  }
  EXPECT_TRUE(s.out.empty());
  EXPECT_TRUE(lwip_lines(capture).empty());
}

TEST_F(Bridge, UdpBothWays) {
  const std::uint8_t q[] = {'q'};
  const IpAddr dns = IpAddr::v4(203, 0, 113, 9);
  feed(udp_packet(kApp, 5353, dns, 53, q));
  ASSERT_EQ(s.udp.size(), 1u);
  EXPECT_EQ(s.udp[0].src, kApp);
  EXPECT_EQ(s.udp[0].src_port, 5353);
  EXPECT_EQ(s.udp[0].dst, dns);
  EXPECT_EQ(s.udp[0].dst_port, 53);
  EXPECT_EQ(s.udp[0].is_ipv6, 0);

  log::Capture capture;
  // More sends than the core has endpoints: each leaves none behind.
  for (int i = 0; i < 6; ++i) {
    bridge_udp_sendto(dns.bytes.data(), 53, kApp.bytes.data(), 5353, 0, q, 1);
  }
  ASSERT_EQ(s.out.size(), 6u);
  EXPECT_EQ(s.out[0].src, dns);
  EXPECT_EQ(s.out[0].udp_src, 53);
  EXPECT_EQ(s.out[0].dst, kApp);
  EXPECT_EQ(s.out[0].udp_dst, 5353);
  EXPECT_EQ(s.out[0].ttl, 255);
  EXPECT_TRUE(s.out[0].l4_checksum_ok);
  bridge_udp_sendto(dns.bytes.data(), 53, kApp.bytes.data(), 5353, 0, q, 0);
  EXPECT_EQ(s.out.size(), 6u);
  // 65,507 bytes is the most a UDP datagram over IPv4 can carry: 65,535 less 20 for the IP header
  // and 8 for the UDP header. One byte more is refused with -2 and nothing is sent.
  const Bytes big(65508, 'u');
  bridge_udp_sendto(dns.bytes.data(), 53, kApp.bytes.data(), 5353, 0, big.data(), 65507);
  EXPECT_EQ(s.out.size(), 7u);
  EXPECT_EQ(s.out.back().payload.size(), 65507u);
  bridge_udp_sendto(dns.bytes.data(), 53, kApp.bytes.data(), 5353, 0, big.data(), 65508);
  EXPECT_EQ(s.out.size(), 7u);
  EXPECT_TRUE(capture.contains("lwip", "[Bridge] udp_sendto: failed err=-2 is_ipv6=0"));
}

TEST_F(Bridge, AcceptRefusedOrAbortedInsideTheSlot) {
  log::Capture capture;
  s.on_accept = Slots::OnAccept::Refuse;
  connect(2000);
  EXPECT_EQ(last_flags(), tcp_flag::RST | tcp_flag::ACK);
  // Read before the second connect(), so the single line belongs to the refusal, a Debug one.
  const auto lines = lwip_lines(capture);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("DEBUG lwip: [Bridge] tcp_accept_cb:"), std::string::npos);

  s.on_accept = Slots::OnAccept::AbortItself;
  connect(2001);
  EXPECT_EQ(last_flags(), tcp_flag::RST | tcp_flag::ACK);
  // Nothing was installed: data for that connection meets only the listener.
  s.out.clear();
  const std::uint8_t d[] = {'x'};
  feed(tcp_packet(kApp, kServer, seg(2001, tcp_flag::ACK, SeqNum(101), SeqNum(1), d)));
  EXPECT_EQ(last_flags(), tcp_flag::RST | tcp_flag::ACK);
  EXPECT_TRUE(s.received.empty());
  EXPECT_TRUE(s.errors.empty());
}

TEST_F(Bridge, ReceiveSlotMayAbortOrCloseItsOwnConnection) {
  const std::uint8_t d[] = {'h', 'i'};
  s.abort_in_recv = true;
  SeqNum server = connect(3000);
  feed(tcp_packet(kApp, kServer, seg(3000, tcp_flag::ACK | tcp_flag::PSH, SeqNum(101), server, d)));
  EXPECT_EQ(s.received, Bytes({'h', 'i'}));
  EXPECT_EQ(last_flags(), tcp_flag::RST | tcp_flag::ACK);
  EXPECT_TRUE(s.errors.empty());

  // Also switches abort_in_recv off and empties `accepted`, so the slot closes the second
  // connection.
  s = Slots{};
  s.close_in_recv = true;
  server = connect(3001);
  feed(tcp_packet(kApp, kServer, seg(3001, tcp_flag::ACK | tcp_flag::PSH, SeqNum(101), server, d)));
  EXPECT_EQ(last_flags() & tcp_flag::FIN, tcp_flag::FIN);
  // Data after the close is answered with a RST; the slots hear nothing more.
  s.received.clear();
  // The two bytes sent before took 101 and 102, so 103 is next in order and the RST isn't due to a
  // gap.
  feed(tcp_packet(kApp, kServer, seg(3001, tcp_flag::ACK | tcp_flag::PSH, SeqNum(103), server, d)));
  EXPECT_EQ(last_flags(), tcp_flag::RST | tcp_flag::ACK);
  EXPECT_TRUE(s.received.empty());
  EXPECT_TRUE(s.errors.empty());
}

TEST_F(Bridge, WriteRefusalsAreLoggedByCause) {
  log::Capture capture;
  connect(4000);
  const TcpHandle pcb = s.accepted.back();
  const Bytes big(0xFFFF, 'w');
  // Two writes queue 131,070 bytes. The log text below gives 43,010 as the room left, less than
  // the 65,535 of the third write, which fails whole: sndbuf is the same after it.
  ASSERT_EQ(bridge_tcp_write(pcb, big.data(), 0xFFFF), 0);
  ASSERT_EQ(bridge_tcp_write(pcb, big.data(), 0xFFFF), 0);
  EXPECT_EQ(bridge_tcp_write(pcb, big.data(), 0xFFFF), ERR_MEM);
  EXPECT_EQ(bridge_tcp_sndbuf(pcb), TCP_SND_BUF - 2u * 0xFFFF);
  EXPECT_EQ(bridge_tcp_output(pcb), 0);
  // A connection that sends no more: the same text at Error.
  ASSERT_EQ(bridge_tcp_shutdown(pcb, 0, 1), 0);
  EXPECT_EQ(bridge_tcp_write(pcb, big.data(), 1), ERR_CONN);
  const auto lines = lwip_lines(capture);
  // One line per refusal: a full buffer is logged at Debug, a closed sending side at Error.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("DEBUG lwip: [Bridge] tcp_write: err=-1 len=65535 sndbuf=43010"),
            std::string::npos);
  EXPECT_NE(lines[1].find("ERROR lwip: [Bridge] tcp_write: err=-11 len=1 sndbuf="),
            std::string::npos);
}

TEST_F(Bridge, ShutdownResetsEveryConnectionAndInitTearsDownSilently) {
  connect(5000);
  connect(5001);
  s.out.clear();
  bridge_shutdown();
  ASSERT_EQ(s.out.size(), 2u);
  for (const Sent& p : s.out) {
    EXPECT_EQ(p.tcp.flags, tcp_flag::RST | tcp_flag::ACK);
  }
  EXPECT_EQ(s.errors, std::vector<int>({ERR_ABRT, ERR_ABRT}));
  bridge_shutdown();  // not initialised: nothing

  // A stack still up is torn down first, with the error slot silenced, also
  // when the new init runs on another thread than the one that made the stack
  // (a new stack thread per connection).
  bridge_init();
  std::uint16_t port = 5002;
  // Connections the next teardown must reset. The first pass opens one and expects 1 RST; its
  // re-init then connects again, so the second pass starts from 1, adds one and expects 2.
  std::size_t open = 0;
  for (const bool other_thread : {false, true}) {
    SCOPED_TRACE(other_thread ? "init from another thread" : "init from the same thread");
    connect(port++);
    ++open;
    s.errors.clear();
    // Cleared after connect(), whose own SYN-ACK would otherwise be counted among the RSTs.
    s.out.clear();
    log::Capture capture;
    const auto reinit = [&] {
      bridge_init();
      EXPECT_TRUE(capture.contains(
          "lwip", "[Bridge] init: previous stack still up — tearing it down first"));
      // A failed ASSERT returns from the lambda only, so the loop still goes on to the next pass.
      ASSERT_EQ(s.out.size(), open);
      for (const Sent& p : s.out) {
        EXPECT_EQ(p.tcp.flags, tcp_flag::RST | tcp_flag::ACK);
      }
      EXPECT_TRUE(s.errors.empty());
      // The new stack works on the thread that made it.
      connect(port++);
      open = 1;
      // The ACK that ends the handshake draws no packet, so the SYN-ACK is still the last one
      // sent.
      EXPECT_EQ(last_flags(), tcp_flag::ACK | tcp_flag::SYN);
    };
    if (other_thread) {
      // Joined at once, as the lambda uses this frame's variables and the global `s` without a
      // lock.
      std::thread(reinit).join();
    } else {
      reinit();
    }
  }
}

TEST(BridgePort, LogSinkLevelsAndText) {
  log::Capture capture;
  lwip_log_sink(4, "refusal");
  // Same level, different result: the err value in the text decides between Debug and Error.
  lwip_log_sink(6, "[Bridge] tcp_write: err=-1 len=1 sndbuf=0");
  lwip_log_sink(6, "[Bridge] tcp_write: err=-11 len=1 sndbuf=0");
  lwip_log_sink(7, "bad \xff utf-8");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("DEBUG lwip: refusal"), std::string::npos);
  // The space after -1 keeps err=-11 from matching.
  EXPECT_NE(lines[1].find("DEBUG lwip: [Bridge] tcp_write: err=-1 "), std::string::npos);
  EXPECT_NE(lines[2].find("ERROR lwip: [Bridge] tcp_write: err=-11"), std::string::npos);
  // 0xFF can't occur in UTF-8, so U+FFFD, the bytes EF BF BD, takes its place.
  EXPECT_NE(lines[3].find("ERROR lwip: bad \xef\xbf\xbd utf-8"), std::string::npos);
  // Longer messages are cut to 511 bytes.
  const std::string long_text(600, 'x');
  bridge_log_print(6, "LWIP-Bridge", "%s", long_text.c_str());
  // A run of 511 is found and one of 512 is not, so the cut is exact.
  EXPECT_NE(capture.lines().back().find("lwip: " + std::string(511, 'x')), std::string::npos);
  EXPECT_EQ(capture.lines().back().find(std::string(512, 'x')), std::string::npos);
}

}  // namespace
}  // namespace qn::tcpip::test
