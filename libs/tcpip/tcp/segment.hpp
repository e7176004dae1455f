#pragma once

// Queued TCP segments. Every segment owns one fixed chunk of the core's buffer
// memory, taken once at start: 8,192 chunks of 2,048 bytes are the 16 MiB of
// buffers. A segment holds at most one MSS of data, so a chunk always fits.

#include <cstdint>
#include <memory>
#include <vector>

#include "tcpip/tcp/seq.hpp"
#include "tcpip/wire/tcp.hpp"

namespace qn::tcpip {

inline constexpr std::uint32_t kNoSegment = 0xFFFFFFFF;
inline constexpr std::size_t MEMP_NUM_TCP_SEG = 8192;
inline constexpr std::size_t kSegmentCapacity = 2048;

struct Segment {
  std::uint32_t next = kNoSegment;
  SeqNum seq;
  std::uint16_t len = 0;   // data bytes in `data`
  std::uint8_t flags = 0;  // SYN, FIN and PSH as in the header
  std::uint8_t* data = nullptr;

  // Sequence space: data plus SYN and FIN.
  std::uint32_t seq_len() const {
    return len + ((flags & tcp_flag::SYN) ? 1u : 0u) + ((flags & tcp_flag::FIN) ? 1u : 0u);
  }
  SeqNum end() const { return seq + seq_len(); }
};

// A singly linked queue of segments, by index into the pool.
struct SegQueue {
  std::uint32_t head = kNoSegment;
  std::uint32_t tail = kNoSegment;
  bool empty() const { return head == kNoSegment; }
};

class SegmentPool {
 public:
  SegmentPool();

  // kNoSegment when every segment is in use.
  std::uint32_t alloc();
  void free(std::uint32_t index);
  std::size_t in_use() const { return in_use_; }

  Segment& operator[](std::uint32_t index) { return segs_[index]; }
  const Segment& operator[](std::uint32_t index) const { return segs_[index]; }

  void push_back(SegQueue& q, std::uint32_t index);
  std::uint32_t pop_front(SegQueue& q);
  // Frees every segment of `q`; returns how many there were.
  std::size_t free_all(SegQueue& q);
  // Puts all of `front` before `q`, leaving `front` empty.
  void prepend(SegQueue& q, SegQueue& front);
  // Inserts by sequence number (for a segment going back to the unsent queue).
  void insert_sorted(SegQueue& q, std::uint32_t index);
  std::uint32_t last(const SegQueue& q) const { return q.tail; }

 private:
  std::unique_ptr<std::uint8_t[]> memory_;  // never zeroed: pages are touched only when used
  std::vector<Segment> segs_;
  std::uint32_t free_head_ = kNoSegment;
  std::size_t in_use_ = 0;
};

}  // namespace qn::tcpip
