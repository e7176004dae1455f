// The life of a TCP connection in the core: data both ways, windows, closing,
// resets and the error callback.

#include <gtest/gtest.h>

#include "support/core_fixture.hpp"

namespace qn::tcpip::test {
namespace {

class CoreTcp : public CoreFixture {
 protected:
  void SetUp() override {
    h = establish();
    take();
  }
  // The application sends `n` bytes in one segment.
  void app_sends(std::size_t n, std::uint8_t flags = tcp_flag::ACK | tcp_flag::PSH) {
    const Bytes data(n, 'd');
    feed_tcp(from_app(flags, app_seq, server_seq, data));
    app_seq += static_cast<std::uint32_t>(n) + ((flags & tcp_flag::FIN) ? 1 : 0);
  }
  void app_acks_all() {
    const TcpPcb* p = core.tcp_pcb(h);
    if (p) {
      server_seq = p->snd_nxt;
    }
    TcpRepr ack = from_app(tcp_flag::ACK, app_seq, server_seq);
    ack.window = 0x2000;
    feed_tcp(ack);
  }
  TcpHandle h;
};

TEST_F(CoreTcp, WriteQueuesWithinSendBufferAndPushesLastSegment) {
  EXPECT_EQ(core.tcp_sndbuf(h), TCP_SND_BUF);
  const Bytes big(TCP_SND_BUF + 1, 'x');
  EXPECT_EQ(core.tcp_write(h, big.data(), 0xFFFF, TCP_WRITE_FLAG_COPY), ERR_OK);
  EXPECT_EQ(core.tcp_sndbuf(h), TCP_SND_BUF - 0xFFFF);
  EXPECT_EQ(core.tcp_write(h, big.data(), 0xFFFF, TCP_WRITE_FLAG_COPY), ERR_OK);
  const std::size_t queued = core.segments_in_use();
  // Beyond the free send buffer: refused whole, nothing queued.
  EXPECT_EQ(core.tcp_write(h, big.data(), 0xFFFF, TCP_WRITE_FLAG_COPY), ERR_MEM);
  EXPECT_EQ(core.segments_in_use(), queued);
  EXPECT_EQ(core.tcp_sndbuf(h), TCP_SND_BUF - 2 * 0xFFFF);

  EXPECT_EQ(core.tcp_output(h), ERR_OK);
  auto sent = take();
  // The initial window: 4,380 bytes (RFC 5681 3.1), three segments of the peer's MSS.
  ASSERT_EQ(sent.size(), 3u);
  for (const Sent& s : sent) {
    EXPECT_LE(s.payload.size(), 1360u);
    EXPECT_TRUE(s.l4_checksum_ok);
  }
  app_acks_all();
  EXPECT_EQ(rec.sent_bytes, 3u * 1360);
  EXPECT_FALSE(take().empty());  // the window grew: more goes out

  // Small writes: PSH on the last segment of each write.
  const std::uint8_t small[10] = {};
  while (core.tcp_pcb(h)->unsent.head != kNoSegment) {
    app_acks_all();
  }
  app_acks_all();
  take();
  EXPECT_EQ(core.tcp_write(h, small, 10, TCP_WRITE_FLAG_COPY), ERR_OK);
  core.tcp_output(h);
  sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].tcp.flags & tcp_flag::PSH);
  EXPECT_EQ(core.tcp_write(h, small, 10, TCP_WRITE_FLAG_COPY | TCP_WRITE_FLAG_MORE), ERR_OK);
  EXPECT_EQ(core.tcp_pcb(h)->unsent.head, core.tcp_pcb(h)->unsent.tail);
  EXPECT_FALSE(core.segments_in_use() == 0);
}

TEST_F(CoreTcp, ReceiveWindowStaysConsumedUntilRecvedAndUpdatesAtThreshold) {
  app_sends(1360);
  app_sends(1360);
  EXPECT_EQ(rec.received.size(), 2720u);
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);  // every second segment is acknowledged at once
  EXPECT_EQ(sent[0].tcp.ack, app_seq);
  EXPECT_EQ(sent[0].tcp.window, (TCP_WND - 2720) >> 7);
  app_sends(1360);
  app_sends(1360);
  take();
  EXPECT_EQ(core.tcp_pcb(h)->rcv_wnd, TCP_WND - 4 * 1360);
  // Below the update threshold nothing is sent at once...
  core.tcp_recved(h, 1360);
  EXPECT_TRUE(take().empty());
  // ...at 5,440 bytes of new window an update goes out.
  core.tcp_recved(h, 3 * 1360);
  sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tcp.window, TCP_WND >> 7);
}

TEST_F(CoreTcp, DelayedAckGoesAtTheFastTick) {
  app_sends(100);
  EXPECT_TRUE(take().empty());
  advance(TCP_TMR_INTERVAL);
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tcp.ack, app_seq);
}

TEST_F(CoreTcp, OutOfOrderDataIsHeldSackedAndDeliveredContiguously) {
  const Bytes a(1000, 'a'), b(1000, 'b'), c(1000, 'c');
  const SeqNum base = app_seq;
  feed_tcp(from_app(tcp_flag::ACK, base + 2000, server_seq, c));
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);  // a duplicate ACK at once
  EXPECT_EQ(sent[0].tcp.ack, base);
  ASSERT_EQ(sent[0].tcp.sack_count, 1);
  EXPECT_EQ(sent[0].tcp.sack[0].left, base + 2000);
  EXPECT_EQ(sent[0].tcp.sack[0].right, base + 3000);
  EXPECT_EQ(core.rx_buffers_in_use(), 1u);
  EXPECT_TRUE(rec.received.empty());

  feed_tcp(from_app(tcp_flag::ACK, base, server_seq, a));
  sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tcp.ack, base + 1000);
  feed_tcp(from_app(tcp_flag::ACK, base + 1000, server_seq, b));
  sent = take();
  ASSERT_EQ(sent.size(), 1u);  // filling the gap is acknowledged at once
  EXPECT_EQ(sent[0].tcp.ack, base + 3000);
  EXPECT_EQ(sent[0].tcp.sack_count, 0);
  Bytes want = a;
  want.insert(want.end(), b.begin(), b.end());
  want.insert(want.end(), c.begin(), c.end());
  EXPECT_EQ(rec.received, want);
  EXPECT_EQ(rec.recv_calls, 3);  // each block whole, never a copy that can fail
  EXPECT_EQ(core.rx_buffers_in_use(), 0u);
}

TEST_F(CoreTcp, InputBatchIsAnsweredOncePerConnectionAtItsEnd) {
  const Bytes d(1000, 'd');
  const SeqNum base = app_seq;
  // In order: three segments, one ACK for all of them.
  core.begin_input_batch();
  for (int i = 0; i < 3; ++i) {
    feed_tcp(from_app(tcp_flag::ACK, base + 1000u * i, server_seq, d));
  }
  EXPECT_TRUE(take().empty());
  core.end_input_batch();
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tcp.ack, base + 3000);

  // Out of order: still at once when the batch ends, the latest arrival's block first.
  core.begin_input_batch();
  feed_tcp(from_app(tcp_flag::ACK, base + 4000, server_seq, d));
  feed_tcp(from_app(tcp_flag::ACK, base + 6000, server_seq, d));
  EXPECT_TRUE(take().empty());
  core.end_input_batch();
  sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tcp.ack, base + 3000);
  ASSERT_EQ(sent[0].tcp.sack_count, 2);
  EXPECT_EQ(sent[0].tcp.sack[0].left, base + 6000);
  EXPECT_EQ(sent[0].tcp.sack[1].left, base + 4000);

  // Filling both holes: one ACK for everything.
  core.begin_input_batch();
  feed_tcp(from_app(tcp_flag::ACK, base + 3000, server_seq, d));
  feed_tcp(from_app(tcp_flag::ACK, base + 5000, server_seq, d));
  core.end_input_batch();
  sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tcp.ack, base + 7000);
  EXPECT_EQ(sent[0].tcp.sack_count, 0);
  EXPECT_EQ(rec.received.size(), 7000u);

  // A connection reset later in the batch owes nothing at its end.
  core.begin_input_batch();
  feed_tcp(from_app(tcp_flag::ACK, base + 8000, server_seq, d));
  feed_tcp(from_app(tcp_flag::RST, base + 7000));
  core.end_input_batch();
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(core.tcp_pcb(h), nullptr);
}

TEST_F(CoreTcp, CloseWithUnconsumedDataResets) {
  app_sends(10);
  take();
  EXPECT_EQ(core.tcp_close(h), ERR_OK);
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tcp.flags, tcp_flag::RST | tcp_flag::ACK);
  EXPECT_EQ(core.tcp_pcb(h), nullptr);
  EXPECT_TRUE(rec.errors.empty());
}

TEST_F(CoreTcp, ActiveCloseGoesThroughTimeWait) {
  app_sends(10);
  core.tcp_recved(h, 10);
  take();
  EXPECT_EQ(core.tcp_close(h), ERR_OK);
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tcp.flags, tcp_flag::FIN | tcp_flag::ACK);
  EXPECT_EQ(core.tcp_pcb(h)->state, TcpState::FinWait1);
  app_acks_all();
  EXPECT_EQ(core.tcp_pcb(h)->state, TcpState::FinWait2);
  app_sends(0, tcp_flag::FIN | tcp_flag::ACK);
  EXPECT_EQ(core.tcp_pcb(h)->state, TcpState::TimeWait);
  sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tcp.ack, app_seq);
  advance(2 * TCP_MSL + 2 * kTcpSlowInterval);
  EXPECT_EQ(core.tcp_pcb(h), nullptr);
  EXPECT_TRUE(rec.errors.empty());
  // With nothing left the TCP timer stops; only the ND timer remains.
  const auto next = core.poll_at();
  ASSERT_TRUE(next.has_value());
  EXPECT_GT(*next - now, TCP_TMR_INTERVAL);
}

TEST_F(CoreTcp, PassiveCloseAndHalfClose) {
  app_sends(5, tcp_flag::ACK | tcp_flag::PSH | tcp_flag::FIN);
  ASSERT_EQ(take().size(), 1u);  // the FIN is acknowledged at once
  EXPECT_EQ(rec.received.size(), 5u);
  EXPECT_EQ(rec.fins, 1);
  EXPECT_EQ(core.tcp_pcb(h)->state, TcpState::CloseWait);
  core.tcp_recved(h, 5);
  // The application may still send after the peer's FIN.
  const std::uint8_t reply[4] = {'p', 'o', 'n', 'g'};
  EXPECT_EQ(core.tcp_write(h, reply, 4, TCP_WRITE_FLAG_COPY), ERR_OK);
  // Shutting only the sending side keeps the receive side open, so the end
  // reaches the error callback as ERR_CLSD.
  EXPECT_EQ(core.tcp_shutdown(h, 0, 1), ERR_OK);
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tcp.flags & tcp_flag::FIN, tcp_flag::FIN);
  EXPECT_EQ(sent[0].payload, Bytes(reply, reply + 4));
  EXPECT_EQ(core.tcp_pcb(h)->state, TcpState::LastAck);
  EXPECT_EQ(core.tcp_write(h, reply, 4, TCP_WRITE_FLAG_COPY), ERR_CONN);
  app_acks_all();
  EXPECT_EQ(core.tcp_pcb(h), nullptr);
  EXPECT_EQ(rec.errors, std::vector<err_t>({ERR_CLSD}));
  EXPECT_EQ(rec.sent_bytes, 4u);
}

TEST_F(CoreTcp, ResetsAndAbortReachTheErrorCallbackAfterTheConnectionIsFreed) {
  // A RST inside the window but not at RCV.NXT gets a challenge ACK (RFC 5961 3.2).
  feed_tcp(from_app(tcp_flag::RST, app_seq + 100));
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tcp.flags, tcp_flag::ACK);
  ASSERT_NE(core.tcp_pcb(h), nullptr);
  feed_tcp(from_app(tcp_flag::RST, app_seq));
  EXPECT_EQ(core.tcp_pcb(h), nullptr);
  EXPECT_EQ(rec.errors, std::vector<err_t>({ERR_RST}));
  EXPECT_TRUE(take().empty());

  rec.errors.clear();
  const TcpHandle h2 = establish();
  take();
  core.tcp_abort(h2);
  EXPECT_EQ(core.tcp_pcb(h2), nullptr);
  EXPECT_EQ(rec.errors, std::vector<err_t>({ERR_ABRT}));
  sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tcp.flags, tcp_flag::RST | tcp_flag::ACK);
  // A stale handle is an argument error, never another connection.
  testing::internal::CaptureStdout();
  EXPECT_EQ(core.tcp_write(h2, "x", 1, TCP_WRITE_FLAG_COPY), ERR_ARG);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tcp_write: invalid pcb");
}

TEST_F(CoreTcp, CallbackThatAbortsItsOwnConnection) {
  rec.abort_in_recv = true;
  app_sends(10);
  EXPECT_EQ(core.tcp_pcb(h), nullptr);
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);  // the RST and nothing after it
  EXPECT_EQ(sent[0].tcp.flags, tcp_flag::RST | tcp_flag::ACK);
  EXPECT_EQ(rec.errors, std::vector<err_t>({ERR_ABRT}));
}

TEST_F(CoreTcp, RefusedAcceptResetsTheApplication) {
  rec.refuse = true;
  rec.accepted.clear();
  TcpRepr syn = from_app(tcp_flag::SYN, SeqNum(9000));
  syn.src_port = 4242;
  feed_tcp(syn);
  auto sent = take();
  ASSERT_EQ(sent.size(), 1u);
  TcpRepr ack = from_app(tcp_flag::ACK, SeqNum(9001), sent[0].tcp.seq + 1);
  ack.src_port = 4242;
  feed_tcp(ack);
  sent = take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tcp.flags, tcp_flag::RST | tcp_flag::ACK);
  EXPECT_EQ(core.tcp_pcbs_in_use(), 2u);  // the listener and the fixture's connection
}

TEST_F(CoreTcp, DataAfterCloseAbortsWithReset) {
  core.tcp_recv(h, nullptr);
  EXPECT_EQ(core.tcp_close(h), ERR_OK);
  take();
  app_sends(10);
  auto sent = take();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().tcp.flags, tcp_flag::RST | tcp_flag::ACK);
  EXPECT_EQ(core.tcp_pcb(h), nullptr);
}

// What the core does with one segment on a four-tuple it holds in TIME-WAIT
// (the server side closed first).
enum class TimeWaitAnswer {
  NewConnection,  // the old connection is gone; the listener answers with its SYN-ACK
  Reset,          // the old connection stays
  Ack,
  Nothing,
};

struct TimeWaitCase {
  const char* name;
  std::uint8_t flags;
  std::int64_t seq_after_rcv_nxt;  // the segment's sequence number minus the old RCV.NXT
  TimeWaitAnswer want;
};

void PrintTo(const TimeWaitCase& c, std::ostream* os) { *os << c.name; }

class CoreTimeWait : public CoreTcp, public ::testing::WithParamInterface<TimeWaitCase> {
 protected:
  // The server side closes first and the application answers with its FIN.
  void time_wait() {
    core.tcp_recv(h, nullptr);
    ASSERT_EQ(core.tcp_close(h), ERR_OK);
    app_acks_all();
    app_sends(0, tcp_flag::FIN | tcp_flag::ACK);
    ASSERT_NE(core.tcp_pcb(h), nullptr);
    ASSERT_EQ(core.tcp_pcb(h)->state, TcpState::TimeWait);
    take();
  }
};

TEST_P(CoreTimeWait, AnswersOneSegment) {
  const TimeWaitCase& c = GetParam();
  time_wait();
  const SeqNum rcv_nxt = app_seq;
  const SeqNum seq = rcv_nxt + static_cast<std::uint32_t>(c.seq_after_rcv_nxt);
  TcpRepr seg = from_app(c.flags, seq, (c.flags & tcp_flag::ACK) ? server_seq : SeqNum(0));
  if (c.flags & tcp_flag::SYN) {
    seg.mss = 1460;
    seg.window_scale = 7;
  }
  feed_tcp(seg);
  const auto sent = take();
  if (c.want == TimeWaitAnswer::NewConnection) {
    EXPECT_EQ(core.tcp_pcb(h), nullptr) << "the TIME-WAIT connection ended";
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tcp.flags, tcp_flag::SYN | tcp_flag::ACK);
    EXPECT_EQ(sent[0].tcp.ack, seq + 1);
    EXPECT_EQ(sent[0].src, kServer);
    EXPECT_EQ(sent[0].tcp.src_port, kServerPort);
    // The handshake completes as for any new connection: the application is asked.
    const std::size_t accepted = rec.accepted.size();
    feed_tcp(from_app(tcp_flag::ACK, seq + 1, sent[0].tcp.seq + 1));
    ASSERT_EQ(rec.accepted.size(), accepted + 1);
    const TcpPcb* fresh = core.tcp_pcb(rec.accepted.back());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->state, TcpState::Established);
    EXPECT_EQ(fresh->rcv_nxt, seq + 1);
    EXPECT_TRUE(rec.errors.empty());
    return;
  }
  ASSERT_NE(core.tcp_pcb(h), nullptr);
  EXPECT_EQ(core.tcp_pcb(h)->state, TcpState::TimeWait);
  switch (c.want) {
    case TimeWaitAnswer::Reset:
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_TRUE(sent[0].tcp.flags & tcp_flag::RST);
      break;
    case TimeWaitAnswer::Ack:
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].tcp.flags, tcp_flag::ACK);
      EXPECT_EQ(sent[0].tcp.ack, rcv_nxt);
      break;
    case TimeWaitAnswer::Nothing:
      EXPECT_TRUE(sent.empty());
      break;
    case TimeWaitAnswer::NewConnection:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Segments, CoreTimeWait,
    ::testing::Values(
        // A kernel that reuses the port picks an ISN far beyond the old one...
        TimeWaitCase{"SynFarBeyondRcvNxt", tcp_flag::SYN, 300'000'000,
                     TimeWaitAnswer::NewConnection},
        // ...or, reconnecting at once, one just beyond it, still inside the old window.
        TimeWaitCase{"SynJustBeyondRcvNxt", tcp_flag::SYN, 1, TimeWaitAnswer::NewConnection},
        TimeWaitCase{"SynAtRcvNxt", tcp_flag::SYN, 0, TimeWaitAnswer::Reset},
        TimeWaitCase{"SynBeforeRcvNxt", tcp_flag::SYN, -5000, TimeWaitAnswer::Ack},
        TimeWaitCase{"SynAckBeyondRcvNxt", tcp_flag::SYN | tcp_flag::ACK, 300'000'000,
                     TimeWaitAnswer::Ack},
        TimeWaitCase{"PlainAck", tcp_flag::ACK, 0, TimeWaitAnswer::Nothing},
        TimeWaitCase{"FinAgain", tcp_flag::FIN | tcp_flag::ACK, -1, TimeWaitAnswer::Ack}),
    [](const ::testing::TestParamInfo<TimeWaitCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace qn::tcpip::test
