// The out-of-order queue against a naive model: a map of held bytes, a list of
// stored pieces and the arrivals in order. Random segments of one stream with
// overlap, covering, trimming, duplicates and the buffer cap arrive in random
// order; after each one the delivered bytes, the SACK blocks and the buffers in
// use must equal the model's. QN_REASSEMBLY_SEED=N replays one seed.

#include "tcpip/tcp/reassembly.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace qn::tcpip::test {
namespace {

constexpr std::uint32_t kReassemblyWindow = 9000;

// Offsets count from the stream's first byte; offset `len` is the FIN.
struct Model {
  std::uint32_t len;
  std::size_t max_buffers;
  std::size_t buffer_size;
  std::uint32_t rcv_nxt = 0;
  std::vector<bool> held;
  struct Piece {
    std::uint32_t begin, end;
  };
  std::vector<Piece> pieces;
  std::vector<std::uint32_t> arrivals;  // first offset of each arrival
  bool exhausted = false;

  Model(std::uint32_t n, std::size_t cap, std::size_t size)
      : len(n), max_buffers(cap), buffer_size(size), held(n + 1, false) {}

  // The contiguous held range around `off`.
  std::pair<std::uint32_t, std::uint32_t> run_at(std::uint32_t off) const {
    std::uint32_t l = off, r = off;
    while (l > rcv_nxt && held[l - 1]) {
      --l;
    }
    while (r <= len && held[r]) {
      ++r;
    }
    return {l, r};
  }

  void insert(std::uint32_t begin, std::uint32_t end) {
    if (end - begin > buffer_size + (end == len + 1 ? 1 : 0)) {
      end = begin + static_cast<std::uint32_t>(buffer_size);
    }
    const std::uint32_t first = begin;
    if (held[begin]) {
      arrivals.push_back(first);
      const std::uint32_t right = run_at(begin).second;
      if (right >= end) {
        return;
      }
      begin = right;
    }
    // A held range that reaches beyond `end` cuts the arrival short; ranges
    // wholly inside it are replaced.
    for (std::uint32_t o = begin; o < end; ++o) {
      if (held[o] && run_at(o).second > end) {
        end = o;
        break;
      }
    }
    std::size_t replaced = 0;
    for (const Piece& p : pieces) {
      replaced += p.begin >= begin && p.end <= end;
    }
    if (replaced == 0 && pieces.size() >= max_buffers) {
      exhausted = true;
      return;
    }
    std::erase_if(pieces, [&](const Piece& p) { return p.begin >= begin && p.end <= end; });
    pieces.push_back({begin, end});
    for (std::uint32_t o = begin; o < end; ++o) {
      held[o] = true;
    }
    if (first == begin) {
      arrivals.push_back(first);
    }
  }

  // After in-order data up to `to`: what is held from there on follows.
  // Returns whether the FIN came.
  bool advance(std::uint32_t to, std::vector<std::uint32_t>& delivered) {
    rcv_nxt = to;
    while (rcv_nxt <= len && held[rcv_nxt]) {
      delivered.push_back(rcv_nxt++);
    }
    std::erase_if(pieces, [&](const Piece& p) { return p.begin < rcv_nxt; });
    return rcv_nxt == len + 1;
  }

  std::vector<std::pair<std::uint32_t, std::uint32_t>> sack() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (auto a = arrivals.rbegin(); a != arrivals.rend() && out.size() < kMaxSackBlocks; ++a) {
      if (*a < rcv_nxt || !held[*a]) {
        continue;
      }
      const auto run = run_at(*a);
      if (std::find(out.begin(), out.end(), run) == out.end()) {
        out.push_back(run);
      }
    }
    return out;
  }
};

void run_seed(std::uint64_t seed, SegmentPool& pool) {
  std::mt19937_64 rng(seed);
  auto uniform = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  const std::uint32_t len = uniform(2000, 20000);
  const std::size_t cap = uniform(3, 40);
  const std::size_t buffer_size = uniform(200, 1500);
  // Near the top of the sequence space, so that some streams wrap.
  const SeqNum base(uniform(0, 1) ? 0xFFFFFFFFu - uniform(0, 30000) : uniform(0, 1u << 31));
  Bytes stream(len);
  for (auto& b : stream) {
    b = static_cast<std::uint8_t>(rng());
  }

  Reassembly reasm(pool, cap, buffer_size);
  OoseqQueue q;
  Model model(len, cap, buffer_size);
  std::uint32_t rcv_nxt = 0;
  Bytes delivered;
  std::vector<std::uint32_t> model_delivered;
  bool fin = false;

  for (int step = 0; step < 20000 && !fin; ++step) {
    // Mostly ahead of RCV.NXT, sometimes at it, sometimes behind or beyond the window.
    std::uint32_t begin = uniform(0, 3) == 0 ? rcv_nxt
                                             : rcv_nxt - std::min(rcv_nxt, uniform(0, 300)) +
                                                   uniform(0, kReassemblyWindow);
    begin = std::min(begin, len);
    std::uint32_t end = std::min(begin + uniform(1, 1800), len + 1);
    // Trimmed at RCV.NXT and the window as the connection does before.
    begin = std::max(begin, rcv_nxt);
    if (end <= begin || begin >= rcv_nxt + kReassemblyWindow) {
      continue;
    }
    end = std::min(end, rcv_nxt + kReassemblyWindow);
    const bool seg_fin = end == len + 1;
    const ByteSpan data(stream.data() + begin, std::min(end, len) - begin);
    SCOPED_TRACE(::testing::Message() << "step " << step << " [" << begin << ", " << end << ")");
    if (begin == rcv_nxt) {
      delivered.insert(delivered.end(), data.begin(), data.end());
      for (std::uint32_t o = begin; o < end; ++o) {
        model_delivered.push_back(o);
      }
      rcv_nxt = end;
      if (seg_fin) {
        fin = true;
        reasm.clear(q);
        break;
      }
      Ready ready = reasm.take_ready(q, base + rcv_nxt);
      for (std::uint32_t i = ready.segments.head; i != kNoSegment; i = pool[i].next) {
        delivered.insert(delivered.end(), pool[i].data, pool[i].data + pool[i].len);
      }
      rcv_nxt += ready.len;
      fin = ready.fin;
      reasm.release(ready.segments);
      const bool model_fin = model.advance(end, model_delivered);
      ASSERT_EQ(fin, model_fin);
      ASSERT_EQ(rcv_nxt, model.rcv_nxt);
    } else {
      reasm.insert(q, base + begin, data, seg_fin);
      model.insert(begin, end);
      ASSERT_EQ(reasm.take_exhausted(), std::exchange(model.exhausted, false));
    }
    ASSERT_EQ(reasm.buffers_in_use(), model.pieces.size());
    std::array<SackBlock, kMaxSackBlocks> blocks;
    const std::uint8_t n = reasm.sack_blocks(q, blocks);
    const auto expected = model.sack();
    ASSERT_EQ(n, expected.size());
    for (std::size_t b = 0; b < n; ++b) {
      ASSERT_EQ(blocks[b].left.raw(), (base + expected[b].first).raw()) << "block " << b;
      ASSERT_EQ(blocks[b].right.raw(), (base + expected[b].second).raw()) << "block " << b;
    }
  }
  ASSERT_TRUE(fin);
  ASSERT_EQ(delivered, stream);
  ASSERT_EQ(model_delivered.size(), len + 1u);
  reasm.clear(q);
  ASSERT_EQ(reasm.buffers_in_use(), 0u);
  ASSERT_EQ(pool.in_use(), 0u);
}

TEST(Reassembly, MatchesANaiveModel) {
  static SegmentPool pool;
  std::uint64_t first = std::random_device{}();
  int count = 80;
  if (const char* s = std::getenv("QN_REASSEMBLY_SEED")) {
    first = std::strtoull(s, nullptr, 10);
    count = 1;
  }
  for (int i = 0; i < count; ++i) {
    const std::uint64_t seed = first + static_cast<std::uint64_t>(i);
    SCOPED_TRACE(::testing::Message()
                 << "seed " << seed << " (QN_REASSEMBLY_SEED=" << seed << " replays it)");
    run_seed(seed, pool);
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
  }
}

}  // namespace
}  // namespace qn::tcpip::test
