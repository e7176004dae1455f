#pragma once

// Out-of-order data of the connections. Held segments are grouped into runs of
// contiguous sequence space, kept in sequence order and in the order of their
// latest arrival, so an arrival, the choice of SACK blocks and the hand-over of
// what became in order touch only the runs and segments concerned, however much
// is held.

#include <array>
#include <cstdint>
#include <vector>

#include "base/bytes.hpp"
#include "tcpip/tcp/segment.hpp"
#include "tcpip/wire/tcp.hpp"

namespace qn::tcpip {

inline constexpr std::uint16_t kNoRun = 0xFFFF;

// One connection's out-of-order queue; the runs live in the Reassembly.
struct OoseqQueue {
  std::uint16_t head = kNoRun;    // lowest run
  std::uint16_t tail = kNoRun;    // highest run
  std::uint16_t recent = kNoRun;  // run of the newest arrival, then older ones
  std::uint16_t cursor = kNoRun;  // run of the last insert, where the next one likely lands
  bool empty() const { return head == kNoRun; }
};

// What became in order: segments in sequence order, their sequence space and
// whether the last one carries the FIN (the queue is empty then).
struct Ready {
  SegQueue segments;
  std::uint32_t len = 0;
  bool fin = false;
};

class Reassembly {
 public:
  // At most `max_buffers` segments of at most `buffer_size` data bytes are held
  // over all connections.
  Reassembly(SegmentPool& segs, std::size_t max_buffers, std::size_t buffer_size);

  // Holds [seq, seq + len + fin) beyond RCV.NXT, within the window. What is held
  // already stays as it is; what is new is kept, but not beyond one buffer nor
  // while every buffer is in use (exhausted() says so then).
  void insert(OoseqQueue& q, SeqNum seq, ByteSpan data, bool fin);
  // Takes out what starts at or below `rcv_nxt`, trimmed to start there.
  Ready take_ready(OoseqQueue& q, SeqNum rcv_nxt);
  // Gives back the buffers of delivered segments.
  void release(SegQueue& delivered);
  void clear(OoseqQueue& q);

  // The runs, the one holding the newest arrival first, then by their latest
  // arrival (RFC 2018 4).
  std::uint8_t sack_blocks(const OoseqQueue& q, std::array<SackBlock, kMaxSackBlocks>& out) const;

  std::size_t buffers_in_use() const { return in_use_; }
  // A segment was refused for want of a buffer since the last call.
  bool take_exhausted();

 private:
  struct Run {
    SeqNum left, right;
    std::uint32_t first = kNoSegment, last = kNoSegment;  // segments, in sequence order
    std::uint16_t prev = kNoRun, next = kNoRun;           // sequence order
    std::uint16_t newer = kNoRun, older = kNoRun;         // arrival order
  };

  std::uint16_t run_before(const OoseqQueue& q, SeqNum seq) const;
  std::uint16_t new_run(OoseqQueue& q, std::uint16_t prev, SeqNum left, std::uint32_t seg);
  void drop_run(OoseqQueue& q, std::uint16_t r);  // unlinks and frees the run, not its segments
  void free_segments(Run& run);
  void touch(OoseqQueue& q, std::uint16_t r);
  void unlink_recent(OoseqQueue& q, std::uint16_t r);

  SegmentPool& segs_;
  std::size_t max_buffers_;
  std::size_t buffer_size_;
  std::vector<Run> runs_;
  std::uint16_t free_run_ = kNoRun;
  std::size_t in_use_ = 0;
  bool exhausted_ = false;
};

}  // namespace qn::tcpip
