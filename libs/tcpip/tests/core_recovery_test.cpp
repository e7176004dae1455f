// Loss recovery, timeouts and limits of the core, on the fixture's fake clock.

#include <gtest/gtest.h>

#include "support/core_fixture.hpp"

namespace qn::tcpip::test {
namespace {

// Drives one established connection through loss, closed windows and timeouts, and checks when the
// core sends, gives up or frees a connection. SetUp() opens the connection and discards the
// handshake packets, so the first take() of a test starts with its own data. Time passes only
// through advance(); tests that measure it step by TCP_TMR_INTERVAL and drain the output after
// each step, which dates a packet to within one step. The tests on state timeouts and the full
// table open further connections from other source ports beside this one.
class CoreRecovery : public CoreFixture {
 protected:
  void SetUp() override {
    h = establish();
    take();
  }
  // The data is a local buffer, so the core must copy it. The length is narrowed to 16 bits, so n
  // must not exceed 65535. tcp_output() then sends at once whatever the windows and Nagle allow.
  void write(std::size_t n) {
    const Bytes data(n, 'r');
    ASSERT_EQ(core.tcp_write(h, data.data(), static_cast<std::uint16_t>(n), TCP_WRITE_FLAG_COPY),
              ERR_OK);
    core.tcp_output(h);
  }
  // A bare ACK leaves app_seq as it is, so calling this again with the same number and window
  // makes a duplicate ACK. The window is the raw header field, before scaling.
  void ack(SeqNum ackno, std::uint16_t window = 0x2000) {
    TcpRepr r = from_app(tcp_flag::ACK, app_seq, ackno);
    r.window = window;
    feed_tcp(r);
  }
  TcpHandle h;
};

TEST_F(CoreRecovery, RetransmissionBacksOffAndAbortsAtTheLimit) {
  write(100);
  ASSERT_EQ(take().size(), 1u);
  std::vector<std::uint32_t> at;
  const std::uint32_t start = now;
  // The handle stops resolving once the core frees the connection, which ends the loop. The limit
  // of 3,000 seconds of fake time keeps the loop finite if that never happens.
  while (core.tcp_pcb(h) && now - start < 3'000'000) {
    advance(TCP_TMR_INTERVAL);
    for (const Sent& p : take()) {
      EXPECT_EQ(p.payload.size(), 100u);
      at.push_back(now - start);
    }
  }
  EXPECT_EQ(core.tcp_pcb(h), nullptr);
  // The first transmission was drained before the clock started, so only retransmissions are
  // counted.
  ASSERT_EQ(at.size(), TCP_MAXRTX);
  // The first within the RTO (3 s at most, less once the handshake gave an RTT);
  // every gap at least as long as the one before.
  EXPECT_GE(at[0], 1000u);
  EXPECT_LE(at[0], 3500u);
  // Comparing two gaps takes three times, so the loop starts at 2. Equal gaps pass, since a
  // backoff may reach its ceiling.
  for (std::size_t i = 2; i < at.size(); ++i) {
    EXPECT_GE(at[i] - at[i - 1], at[i - 1] - at[i - 2]);
  }
  // Given up without a reset; the application hears ERR_ABRT.
  EXPECT_EQ(rec.errors, std::vector<err_t>({ERR_ABRT}));
}

TEST_F(CoreRecovery, ThreeDuplicateAcksRetransmitAtOnceAndRecover) {
  for (int i = 0; i < 3; ++i) {
    write(1360);
  }
  auto sent = take();
  ASSERT_EQ(sent.size(), 3u);
  const SeqNum first = sent[0].tcp.seq;
  for (int i = 0; i < 2; ++i) {
    ack(first);
  }
  EXPECT_TRUE(take().empty());
  ack(first);  // the third duplicate
  sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tcp.seq, first);
  const TcpPcb* p = core.tcp_pcb(h);
  EXPECT_TRUE(p->flags & tf::IN_RECOVERY);
  // The window is ssthresh plus one segment for each of the three duplicates, as each tells that a
  // segment has left the network.
  EXPECT_EQ(p->cwnd, p->ssthresh + 3u * p->mss);
  // Acknowledging all three segments, 4080 bytes, ends recovery, and the application is told of
  // every byte.
  ack(first + 3 * 1360);
  EXPECT_FALSE(core.tcp_pcb(h)->flags & tf::IN_RECOVERY);
  EXPECT_EQ(rec.sent_bytes, 3u * 1360);
}

TEST_F(CoreRecovery, ZeroWindowIsProbedAndReopens) {
  write(1);
  take();
  // Taken before the window closes, this number marks the start of the 500 bytes written next.
  const SeqNum next = core.tcp_pcb(h)->snd_nxt;
  ack(next, 0);  // acknowledges the byte and closes the window
  write(500);
  EXPECT_TRUE(take().empty());  // held at the window
  // Probes of one byte at 3, 6, 12 slow ticks.
  std::vector<std::uint32_t> probes;
  const std::uint32_t start = now;
  while (probes.size() < 3) {
    advance(TCP_TMR_INTERVAL);
    for (const Sent& p : take()) {
      EXPECT_EQ(p.payload.size(), 1u);
      probes.push_back(now - start);
    }
  }
  // The first probe's time is itself the first gap, counted from start, so the two checks compare
  // three gaps that must strictly grow.
  EXPECT_LT(probes[0], probes[1] - probes[0]);
  EXPECT_LT(probes[1] - probes[0], probes[2] - probes[1]);
  // The window opens: everything goes.
  ack(next, 0x2000);
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload.size(), 500u);
}

TEST_F(CoreRecovery, NagleHoldsASmallSegmentWhileDataIsInFlight) {
  write(10);
  ASSERT_EQ(take().size(), 1u);
  write(10);
  EXPECT_TRUE(take().empty());
  // The second write is still unsent, so snd_nxt covers just the first ten bytes; their ACK
  // releases the rest.
  ack(core.tcp_pcb(h)->snd_nxt);
  const auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload.size(), 10u);
}

TEST_F(CoreRecovery, StateTimeouts) {
  struct Case {
    const char* name;
    TcpState state;
    std::uint32_t limit_ms;
  };
  const Case cases[] = {
      {"SYN-RCVD", TcpState::SynReceived, TCP_SYN_RCVD_TIMEOUT},
      {"FIN-WAIT-2 after close", TcpState::FinWait2, TCP_FIN_WAIT_TIMEOUT},
      {"LAST-ACK", TcpState::LastAck, 2 * TCP_MSL},
  };
  std::uint16_t port = 20000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.errors.clear();
    TcpHandle conn;
    TcpRepr syn = from_app(tcp_flag::SYN, SeqNum(1));
    syn.src_port = port++;
    feed_tcp(syn);
    const SeqNum server = take().back().tcp.seq + 1;
    TcpRepr a = from_app(tcp_flag::ACK, SeqNum(2), server);
    a.src_port = syn.src_port;
    // In SYN-RCVD the handshake's ACK is withheld, so the application never gets a handle and only
    // the connection count can show the timeout. For FIN-WAIT-2 the core closes first and its FIN
    // is acknowledged; for LAST-ACK the peer's FIN comes first and the core's own stays
    // unacknowledged.
    if (c.state != TcpState::SynReceived) {
      feed_tcp(a);
      conn = rec.accepted.back();
      if (c.state == TcpState::FinWait2) {
        core.tcp_close(conn);
        a.ack = server + 1;
        feed_tcp(a);
      } else {
        TcpRepr fin = a;
        fin.flags |= tcp_flag::FIN;
        feed_tcp(fin);
        core.tcp_shutdown(conn, 0, 1);
      }
      ASSERT_EQ(core.tcp_pcb(conn)->state, c.state);
    }
    // The fixture's own connection is counted as well, so the checks compare with this number and
    // not with zero.
    const std::size_t before = core.tcp_pcbs_in_use();
    advance(c.limit_ms);
    EXPECT_EQ(core.tcp_pcbs_in_use(), before);
    // Timeouts are noticed on slow ticks, so the connection must survive the limit itself and be
    // gone within two ticks after it.
    advance(2 * kTcpSlowInterval);
    EXPECT_EQ(core.tcp_pcbs_in_use(), before - 1);
    if (c.state == TcpState::LastAck) {
      EXPECT_EQ(rec.errors, std::vector<err_t>({ERR_ABRT}));
    }
    take();
  }
}

TEST_F(CoreRecovery, FullTableReclaimsInOrder) {
  // One connection in each reclaimable state, the rest established.
  auto open = [&](std::uint16_t port) {
    TcpRepr syn = from_app(tcp_flag::SYN, SeqNum(1));
    syn.src_port = port;
    feed_tcp(syn);
    const SeqNum server = take().back().tcp.seq + 1;
    TcpRepr a = from_app(tcp_flag::ACK, SeqNum(2), server);
    a.src_port = port;
    feed_tcp(a);
    // The ACK is returned as a template: its ports and numbers fit the connection, so a caller
    // need only change flags or ack to send the next segment.
    return std::pair{rec.accepted.back(), a};
  };
  auto [closing, ca] = open(30001);
  core.tcp_close(closing);  // FIN-WAIT-1; the peer's FIN without an ACK of ours
  ca.flags = tcp_flag::FIN | tcp_flag::ACK;
  feed_tcp(ca);
  ASSERT_EQ(core.tcp_pcb(closing)->state, TcpState::Closing);
  // The pause makes each connection younger than the one before. CLOSING is then the oldest and
  // TIME-WAIT the youngest, the reverse of the expected order, so the test shows that state counts
  // before age.
  advance(kTcpSlowInterval);
  auto [last_ack, la] = open(30002);
  la.flags = tcp_flag::FIN | tcp_flag::ACK;
  feed_tcp(la);
  core.tcp_shutdown(last_ack, 0, 1);
  ASSERT_EQ(core.tcp_pcb(last_ack)->state, TcpState::LastAck);
  advance(kTcpSlowInterval);
  auto [tw, ta] = open(30003);
  core.tcp_close(tw);
  // One more than the handshake's number covers the core's FIN, so the peer's FIN in the same
  // segment leads straight to TIME-WAIT.
  ta.ack = ta.ack + 1;
  ta.flags = tcp_flag::FIN | tcp_flag::ACK;
  feed_tcp(ta);
  ASSERT_EQ(core.tcp_pcb(tw)->state, TcpState::TimeWait);
  for (std::uint16_t port = 31000; core.tcp_pcbs_in_use() < MEMP_NUM_TCP_PCB + 1; ++port) {
    open(port);
  }
  take();
  rec.errors.clear();
  const TcpState order[] = {TcpState::TimeWait, TcpState::LastAck, TcpState::Closing};
  const TcpHandle victims[] = {tw, last_ack, closing};
  // With the table full, each SYN must free exactly one connection: the victim of this round
  // disappears and those of later rounds remain.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(state_name(order[i]));
    TcpRepr syn = from_app(tcp_flag::SYN, SeqNum(1));
    syn.src_port = static_cast<std::uint16_t>(42000 + i);
    feed_tcp(syn);
    // The victim goes without a reset: the only packet out is the SYN-ACK.
    const auto out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].tcp.flags, tcp_flag::SYN | tcp_flag::ACK);
    EXPECT_EQ(core.tcp_pcb(victims[i]), nullptr);
    for (std::size_t j = i + 1; j < 3; ++j) {
      EXPECT_NE(core.tcp_pcb(victims[j]), nullptr);
    }
  }
  // TIME-WAIT goes silently; LAST-ACK and CLOSING are aborted, without a reset.
  EXPECT_EQ(rec.errors, std::vector<err_t>({ERR_ABRT, ERR_ABRT}));
  // Nothing reclaimable is left: the next SYN meets ERR_MEM.
  TcpRepr syn = from_app(tcp_flag::SYN, SeqNum(1));
  syn.src_port = 43000;
  feed_tcp(syn);
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(rec.accept_mem_errors, 1);
}

TEST_F(CoreRecovery, OutOfOrderQueueDroppedWithoutProgress) {
  const Bytes d(100, 'o');
  // The segment starts 1000 bytes past what the core expects, so it is held in a receive buffer,
  // and the gap is never filled.
  feed_tcp(from_app(tcp_flag::ACK, app_seq + 1000, server_seq, d));
  EXPECT_EQ(core.rx_buffers_in_use(), 1u);
  // The rto field counts slow ticks, so it is multiplied by their length to give milliseconds.
  const std::uint32_t rto_ms = static_cast<std::uint32_t>(core.tcp_pcb(h)->rto) * kTcpSlowInterval;
  advance(TCP_OOSEQ_TIMEOUT * rto_ms - 2 * kTcpSlowInterval);
  EXPECT_EQ(core.rx_buffers_in_use(), 1u);
  // Two ticks short of the limit plus three more lands one tick past it, where the queue must have
  // been dropped.
  advance(3 * kTcpSlowInterval);
  EXPECT_EQ(core.rx_buffers_in_use(), 0u);
}

}  // namespace
}  // namespace qn::tcpip::test
