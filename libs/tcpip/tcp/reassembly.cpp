/*
 * Keeps data that arrived past a gap until the gap closes. An insert trims the arrival to bytes no
 * run holds yet, stores them in one segment and merges it with the runs it touches, so the runs of
 * a queue stay disjoint with a gap between neighbours. Once the receive point reaches the lowest
 * run, take_ready() moves its segments to the caller. Run slots and the buffer budget are shared
 * by the queues: a segment handed over still counts in in_use_ until release() gives it back.
 */
#include "tcpip/tcp/reassembly.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tcpip/assert.hpp"

namespace qn::tcpip {

// Slots are linked from the last down, so slot 0 is handed out first. Indices are 16 bits with
// 0xFFFF taken by kNoRun, so max_buffers must not exceed 0xFFFF.
Reassembly::Reassembly(SegmentPool& segs, std::size_t max_buffers, std::size_t buffer_size)
    : segs_(segs), max_buffers_(max_buffers), buffer_size_(buffer_size), runs_(max_buffers) {
  // A run holds at least one segment, so there are never more runs than buffers.
  for (std::size_t i = runs_.size(); i-- > 0;) {
    runs_[i].next = free_run_;
    free_run_ = static_cast<std::uint16_t>(i);
  }
}

std::uint16_t Reassembly::run_before(const OoseqQueue& q, SeqNum seq) const {
  // The last run that starts at or below `seq`. Arrivals land mostly at the top
  // (new data past a hole) or next to the previous insert (a sender filling holes
  // in order), so the walk starts there.
  if (q.empty() || seq < runs_[q.head].left) {
    return kNoRun;
  }
  if (runs_[q.tail].left <= seq) {
    return q.tail;
  }
  std::uint16_t r = q.cursor != kNoRun && runs_[q.cursor].left <= seq ? q.cursor : q.head;
  while (runs_[r].next != kNoRun && runs_[runs_[r].next].left <= seq) {
    r = runs_[r].next;
  }
  return r;
}

void Reassembly::insert(OoseqQueue& q, SeqNum seq, ByteSpan data, bool fin) {
  // The memcpy below writes into a chunk of kSegmentCapacity bytes, so buffer_size_ must not be
  // larger than that.
  if (data.size() > buffer_size_) {
    // One buffer's worth; the rest will come again.
    data = data.first(buffer_size_);
    fin = false;
  }
  SeqNum end = seq + static_cast<std::uint32_t>(data.size()) + (fin ? 1 : 0);
  const std::uint16_t prev = run_before(q, seq);
  if (prev != kNoRun && runs_[prev].right > seq) {
    Run& p = runs_[prev];
    // Ahead of the early return, so a pure duplicate also moves its run to the front of the SACK
    // blocks.
    touch(q, prev);
    if (p.right >= end) {
      return;  // held already
    }
    // Overlaps the run's top: only what lies above it is new.
    data = data.subspan(std::min<std::size_t>(p.right - seq, data.size()));
    // With a run [100, 200) and an arrival [150, 250), 50 bytes are cut and [200, 250) is left,
    // which then joins the run.
    seq = p.right;
  }
  // Runs that the new data covers go; a run it reaches into cuts it short.
  std::uint16_t next = prev != kNoRun ? runs_[prev].next : q.head;
  std::uint16_t covered_end = next;
  bool covers = false;
  while (covered_end != kNoRun && runs_[covered_end].right <= end) {
    covers = true;
    covered_end = runs_[covered_end].next;
  }
  if (covered_end != kNoRun && runs_[covered_end].left < end) {
    // A run [300, 400) cuts [250, 350) to [250, 300). A FIN sat at the old end, inside that run's
    // range, so it goes too.
    end = runs_[covered_end].left;
    data = data.first(std::min<std::size_t>(end - seq, data.size()));
    fin = false;
  }
  if (data.empty() && !fin) {
    return;
  }
  std::uint32_t i = kNoSegment;
  // Covered runs give back at least one buffer, so the limit holds even when it is reached.
  // Allocation comes before they are freed: if it fails, what was held stays held.
  if (covers || in_use_ < max_buffers_) {
    i = segs_.alloc();
  }
  if (i == kNoSegment) {
    exhausted_ = true;
    return;
  }
  while (next != covered_end) {
    const std::uint16_t after = runs_[next].next;
    free_segments(runs_[next]);
    drop_run(q, next);
    next = after;
  }
  ++in_use_;
  Segment& s = segs_[i];
  s.seq = seq;
  s.len = static_cast<std::uint16_t>(data.size());
  s.flags = fin ? tcp_flag::FIN : 0;
  if (!data.empty()) {
    std::memcpy(s.data, data.data(), data.size());
  }
  const bool joins_prev = prev != kNoRun && runs_[prev].right == seq;
  const bool joins_next = next != kNoRun && runs_[next].left == end;
  std::uint16_t run;
  if (joins_prev) {
    run = prev;
    Run& p = runs_[prev];
    segs_[p.last].next = i;
    p.last = i;
    p.right = end;
    // The hole is filled exactly: [100, 200) and [300, 400) with [200, 300) become [100, 400), and
    // the upper run's slot is freed while its segments live on in the chain.
    if (joins_next) {
      Run& n = runs_[next];
      s.next = n.first;
      p.last = n.last;
      p.right = n.right;
      drop_run(q, next);
    }
  } else if (joins_next) {
    run = next;
    Run& n = runs_[next];
    s.next = n.first;
    n.first = i;
    n.left = seq;
  } else {
    run = new_run(q, prev, seq, i);
    runs_[run].right = end;
  }
  touch(q, run);
  q.cursor = run;
}

Ready Reassembly::take_ready(OoseqQueue& q, SeqNum rcv_nxt) {
  Ready ready;
  while (!q.empty() && runs_[q.head].left <= rcv_nxt) {
    const std::uint16_t r = q.head;
    std::uint32_t i = runs_[r].first;
    // Unlinked first, so clear() in the FIN branch can't free this run's segments a second time.
    drop_run(q, r);
    while (i != kNoSegment) {
      const std::uint32_t after = segs_[i].next;
      Segment& s = segs_[i];
      if (s.end() <= rcv_nxt) {
        segs_.free(i);
        --in_use_;
        i = after;
        continue;
      }
      // The segment ends above rcv_nxt, so overlap is at most s.len, and equal to it when only the
      // FIN is new. For [100, 200) and rcv_nxt 150, the upper 50 bytes move down.
      if (const std::uint32_t overlap = rcv_nxt - s.seq; overlap > 0) {
        std::memmove(s.data, s.data + overlap, s.len - overlap);
        s.len = static_cast<std::uint16_t>(s.len - overlap);
        s.seq = rcv_nxt;
      }
      const std::uint32_t len = s.seq_len();
      rcv_nxt += len;
      ready.len += len;
      segs_.push_back(ready.segments, i);
      if (s.flags & tcp_flag::FIN) {
        // Nothing after the FIN counts.
        ready.fin = true;
        for (std::uint32_t j = after; j != kNoSegment;) {
          const std::uint32_t n = segs_[j].next;
          segs_.free(j);
          --in_use_;
          j = n;
        }
        clear(q);
        return ready;
      }
      i = after;
    }
  }
  return ready;
}

void Reassembly::release(SegQueue& delivered) { in_use_ -= segs_.free_all(delivered); }

void Reassembly::clear(OoseqQueue& q) {
  while (!q.empty()) {
    const std::uint16_t r = q.head;
    free_segments(runs_[r]);
    drop_run(q, r);
  }
}

std::uint8_t Reassembly::sack_blocks(const OoseqQueue& q,
                                     std::array<SackBlock, kMaxSackBlocks>& out) const {
  std::uint8_t n = 0;
  for (std::uint16_t r = q.recent; r != kNoRun && n < kMaxSackBlocks; r = runs_[r].older) {
    out[n++] = {runs_[r].left, runs_[r].right};
  }
  return n;
}

bool Reassembly::take_exhausted() { return std::exchange(exhausted_, false); }

std::uint16_t Reassembly::new_run(OoseqQueue& q, std::uint16_t prev, SeqNum left,
                                  std::uint32_t seg) {
  const std::uint16_t r = free_run_;
  QN_TCPIP_ASSERT("tcp_receive: no out-of-order run left", r != kNoRun);
  free_run_ = runs_[r].next;
  Run& run = runs_[r];
  // Clears the free-list link kept in `next` and leaves the arrival links empty; insert() calls
  // touch() afterwards to enter the run there.
  run = Run{};
  run.left = run.right = left;
  run.first = run.last = seg;
  run.prev = prev;
  run.next = prev != kNoRun ? runs_[prev].next : q.head;
  if (run.prev != kNoRun) {
    runs_[run.prev].next = r;
  } else {
    q.head = r;
  }
  if (run.next != kNoRun) {
    runs_[run.next].prev = r;
  } else {
    q.tail = r;
  }
  return r;
}

void Reassembly::drop_run(OoseqQueue& q, std::uint16_t r) {
  Run& run = runs_[r];
  if (run.prev != kNoRun) {
    runs_[run.prev].next = run.next;
  } else {
    q.head = run.next;
  }
  if (run.next != kNoRun) {
    runs_[run.next].prev = run.prev;
  } else {
    q.tail = run.prev;
  }
  unlink_recent(q, r);
  // A cursor left on a freed slot would start run_before() in another list.
  if (q.cursor == r) {
    q.cursor = kNoRun;
  }
  run.next = free_run_;
  free_run_ = r;
}

void Reassembly::free_segments(Run& run) {
  for (std::uint32_t i = run.first; i != kNoSegment;) {
    const std::uint32_t after = segs_[i].next;
    segs_.free(i);
    --in_use_;
    if (i == run.last) {
      break;
    }
    i = after;
  }
  run.first = run.last = kNoSegment;
}

void Reassembly::touch(OoseqQueue& q, std::uint16_t r) {
  if (q.recent == r) {
    return;
  }
  unlink_recent(q, r);
  runs_[r].older = q.recent;
  runs_[r].newer = kNoRun;
  if (q.recent != kNoRun) {
    runs_[q.recent].newer = r;
  }
  q.recent = r;
}

void Reassembly::unlink_recent(OoseqQueue& q, std::uint16_t r) {
  Run& run = runs_[r];
  // The newest run has no newer neighbour, so q.recent tells it apart from a run just made, which
  // is in no arrival list yet.
  const bool linked = q.recent == r || run.newer != kNoRun;
  if (!linked) {
    return;
  }
  if (run.newer != kNoRun) {
    runs_[run.newer].older = run.older;
  } else {
    q.recent = run.older;
  }
  if (run.older != kNoRun) {
    runs_[run.older].newer = run.newer;
  }
  run.newer = run.older = kNoRun;
}

}  // namespace qn::tcpip
