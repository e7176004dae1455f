// Fast retransmit and recovery against a receiver that behaves like the Linux
// kernel: it grows its window with each segment it holds out of order, reports
// what it holds in SACK blocks, combines its duplicate ACKs and sends data of
// its own between them. On the fixture's fake clock: no timer runs unless a test
// advances it, so a segment sent at once is sent without waiting for a timeout.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/core_fixture.hpp"

namespace qn::tcpip::test {
namespace {

constexpr std::uint32_t kMss = 1360;
constexpr std::uint16_t kWindow = 0x2000;  // 1 MiB with the shift of 7

class FastRecovery : public CoreFixture {
 protected:
  void SetUp() override {
    h = establish();
    take();
  }
  // Slow start until `segments` full segments fit into the congestion window.
  void grow_cwnd(std::uint32_t segments) {
    while (pcb().cwnd < segments * kMss) {
      write_segments(1);
      ASSERT_EQ(take().size(), 1u);
      ack(pcb().snd_nxt);
    }
    take();
  }
  // Queues `n` full segments and lets out what the windows allow; the first of
  // them becomes segment 0 unless segments are in flight already.
  void write_segments(int n) {
    if (pcb().lastack == pcb().snd_lbb) {
      base = pcb().snd_lbb;
    }
    const Bytes data(kMss, 's');
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(core.tcp_write(h, data.data(), kMss, TCP_WRITE_FLAG_COPY), ERR_OK);
    }
    core.tcp_output(h);
  }
  SeqNum seg(int i) const { return base + static_cast<std::uint32_t>(i) * kMss; }
  // The application acknowledges; SACK blocks are [from, to) in segments, and
  // `data` is a segment of its own that the ACK rides on.
  void ack(SeqNum ackno, std::uint16_t window = kWindow,
           const std::vector<std::pair<int, int>>& sack = {}, std::size_t data = 0) {
    const Bytes payload(data, 'a');
    TcpRepr r = from_app(tcp_flag::ACK, app_seq, ackno, payload);
    r.window = window;
    for (auto [from, to] : sack) {
      r.sack[r.sack_count++] = {seg(from), seg(to)};
    }
    feed_tcp(r);
    app_seq += static_cast<std::uint32_t>(data);
  }
  // Segment numbers of the data segments sent since the last call.
  std::vector<int> sent_segments() {
    std::vector<int> r;
    for (const Sent& s : take()) {
      if (!s.payload.empty()) {
        r.push_back(static_cast<int>((s.tcp.seq - base) / kMss));
      }
    }
    return r;
  }
  const TcpPcb& pcb() const { return *core.tcp_pcb(h); }

  TcpHandle h;
  SeqNum base;
};

// One ACK of a scripted receiver: SND.UNA as a segment number, how much its
// window grew, its SACK blocks, and whether it carries data of its own.
struct PeerAck {
  int ack;
  std::uint16_t window_growth = 0;
  std::vector<std::pair<int, int>> sack = {};
  bool data = false;
};

struct DupCase {
  const char* name;
  std::vector<PeerAck> acks;
  std::optional<int> resent;  // the segment sent again at once, if any
};
void PrintTo(const DupCase& c, std::ostream* os) { *os << c.name; }

class DuplicateAcks : public FastRecovery, public ::testing::WithParamInterface<DupCase> {};

TEST_P(DuplicateAcks, SendTheHoleAgainAtOnce) {
  grow_cwnd(8);
  write_segments(8);
  ASSERT_EQ(sent_segments().size(), 8u);
  for (const PeerAck& a : GetParam().acks) {
    ack(seg(a.ack), static_cast<std::uint16_t>(kWindow + a.window_growth), a.sack,
        a.data ? 100 : 0);
  }
  const std::vector<int> sent = sent_segments();
  if (GetParam().resent) {
    EXPECT_EQ(sent, std::vector<int>({*GetParam().resent}));
    EXPECT_TRUE(pcb().flags & tf::IN_RECOVERY);
  } else {
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(pcb().flags & tf::IN_RECOVERY);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, DuplicateAcks,
    ::testing::Values(DupCase{"ThreePlainDuplicates", {{0}, {0}, {0}}, 0},
                      // The kernel grows its buffer, and so its window, with each segment it
                      // holds out of order.
                      DupCase{"EachDuplicateGrowsTheWindow",
                              {{0, 1, {{1, 2}}}, {0, 2, {{1, 3}}}, {0, 3, {{1, 4}}}},
                              0},
                      // The first duplicate also acknowledges new data; the kernel then
                      // combines the next ones into a single ACK.
                      DupCase{"FirstDuplicateMovesTheAckAndTheRestComeCombined",
                              {{2, 0, {{3, 4}}}, {2, 0, {{3, 8}}}},
                              2},
                      // Data of the peer's own comes between the duplicates (an echo).
                      DupCase{"PeerDataBetweenTheDuplicates",
                              {{0, 0, {{1, 2}}},
                               {0, 0, {{1, 2}}, true},
                               {0, 0, {{1, 3}}},
                               {0, 0, {{1, 3}}, true},
                               {0, 0, {{1, 4}}}},
                              0},
                      // Window updates of a reader that caught up report no hole.
                      DupCase{"WindowUpdatesWithoutSack", {{0, 1}, {0, 2}, {0, 3}}, std::nullopt},
                      // D-SACK blocks (RFC 2883) report duplicates below the cumulative ACK.
                      DupCase{"DsackBelowTheAck",
                              {{2, 1, {{0, 1}}}, {2, 2, {{1, 2}}}, {2, 3, {{0, 2}}}},
                              std::nullopt}),
    [](const ::testing::TestParamInfo<DupCase>& info) { return std::string(info.param.name); });

TEST_F(FastRecovery, TimeoutEndsRecoveryAndSlowStartsFromTheHole) {
  grow_cwnd(8);
  write_segments(8);
  ASSERT_EQ(sent_segments().size(), 8u);
  for (int i = 0; i < 3; ++i) {
    ack(seg(0));
  }
  ASSERT_EQ(sent_segments(), std::vector<int>({0}));
  ASSERT_TRUE(pcb().flags & tf::IN_RECOVERY);
  // The retransmission is lost as well, and nothing more arrives.
  std::vector<int> sent;
  while (sent.empty()) {
    advance(TCP_TMR_INTERVAL);
    sent = sent_segments();
  }
  EXPECT_EQ(sent, std::vector<int>({0}));
  EXPECT_FALSE(pcb().flags & tf::IN_RECOVERY);
  EXPECT_EQ(pcb().cwnd, kMss);
  const std::uint32_t ssthresh = pcb().ssthresh;
  // The retransmission arrives, and the ACK stops at the next hole: slow start
  // goes on from there, below what was sent before the timeout.
  ack(seg(4));
  EXPECT_EQ(pcb().cwnd, 3 * kMss);
  EXPECT_EQ(sent_segments(), std::vector<int>({4, 5, 6}));
  // Duplicates of what was sent before the timeout start no new recovery.
  for (int i = 0; i < 3; ++i) {
    ack(seg(4));
  }
  EXPECT_TRUE(sent_segments().empty());
  EXPECT_FALSE(pcb().flags & tf::IN_RECOVERY);
  EXPECT_EQ(pcb().ssthresh, ssthresh);
}

TEST_F(FastRecovery, SackedSegmentsOpenTheWindowAndShowALostRetransmission) {
  grow_cwnd(8);
  write_segments(16);  // eight go out, eight wait
  ASSERT_EQ(sent_segments().size(), 8u);
  ack(seg(0), kWindow, {{1, 2}});
  ack(seg(0), kWindow, {{1, 3}});
  ack(seg(0), kWindow, {{1, 4}});
  ASSERT_EQ(sent_segments(), std::vector<int>({0}));
  // One combined ACK reports four more segments held: they left the network,
  // so new data may follow them.
  ack(seg(0), kWindow, {{1, 8}});
  EXPECT_EQ(sent_segments(), std::vector<int>({8, 9, 10}));
  // Segments sent after the retransmission arrive, the hole stays: the
  // retransmission was lost and goes again, without waiting for a timeout.
  ack(seg(0), kWindow, {{1, 11}});
  const std::vector<int> sent = sent_segments();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], 0);
  // It arrives; the ACK covers everything: recovery ends.
  ack(pcb().snd_nxt);
  EXPECT_FALSE(pcb().flags & tf::IN_RECOVERY);
  EXPECT_LE(pcb().cwnd, pcb().ssthresh + kMss);
}

}  // namespace
}  // namespace qn::tcpip::test
