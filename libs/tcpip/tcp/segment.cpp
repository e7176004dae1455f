/*
 * Hands out segments by index from a fixed array. Free segments and queued ones are linked through
 * the same `next` field, so a segment can be in one list at a time. alloc() and free() move an
 * index between the free list and the caller; the queue functions only relink, apart from
 * free_all(), which also frees.
 */
#include "tcpip/tcp/segment.hpp"

#include "tcpip/assert.hpp"
#include "tcpip/wire/tcp.hpp"

namespace qn::tcpip {

SegmentPool::SegmentPool()
    : memory_(new std::uint8_t[MEMP_NUM_TCP_SEG * kSegmentCapacity]), segs_(MEMP_NUM_TCP_SEG) {
  for (std::size_t i = MEMP_NUM_TCP_SEG; i-- > 0;) {
    segs_[i].data = memory_.get() + i * kSegmentCapacity;
    segs_[i].next = free_head_;
    free_head_ = static_cast<std::uint32_t>(i);
  }
}

std::uint32_t SegmentPool::alloc() {
  const std::uint32_t i = free_head_;
  if (i == kNoSegment) {
    return kNoSegment;
  }
  free_head_ = segs_[i].next;
  Segment& s = segs_[i];
  // `seq` keeps its old value, so the caller must set it; `data` stays the chunk given at
  // construction.
  s.next = kNoSegment;
  s.len = 0;
  s.flags = 0;
  ++in_use_;
  return i;
}

void SegmentPool::free(std::uint32_t index) {
  QN_TCPIP_ASSERT("tcp_seg_free: segment not in use", in_use_ > 0);
  segs_[index].next = free_head_;
  free_head_ = index;
  --in_use_;
}

void SegmentPool::push_back(SegQueue& q, std::uint32_t index) {
  segs_[index].next = kNoSegment;
  if (q.empty()) {
    q.head = q.tail = index;
  } else {
    segs_[q.tail].next = index;
    q.tail = index;
  }
}

std::uint32_t SegmentPool::pop_front(SegQueue& q) {
  const std::uint32_t i = q.head;
  if (i != kNoSegment) {
    q.head = segs_[i].next;
    if (q.head == kNoSegment) {
      q.tail = kNoSegment;
    }
    segs_[i].next = kNoSegment;
  }
  return i;
}

std::size_t SegmentPool::free_all(SegQueue& q) {
  std::size_t n = 0;
  while (!q.empty()) {
    // pop_front() has to read the link first, as free() overwrites it.
    free(pop_front(q));
    ++n;
  }
  return n;
}

void SegmentPool::prepend(SegQueue& q, SegQueue& front) {
  if (front.empty()) {
    return;
  }
  segs_[front.tail].next = q.head;
  if (q.empty()) {
    q.tail = front.tail;
  }
  q.head = front.head;
  front = SegQueue{};
}

void SegmentPool::insert_sorted(SegQueue& q, std::uint32_t index) {
  Segment& s = segs_[index];
  if (q.empty() || s.seq < segs_[q.head].seq) {
    s.next = q.head;
    q.head = index;
    if (q.tail == kNoSegment) {
      q.tail = index;
    }
    return;
  }
  std::uint32_t at = q.head;
  // The strict comparison stops ahead of an equal number: 200 put into 100, 200, 300 lands before
  // the old 200. One equal to the head goes right after it.
  while (segs_[at].next != kNoSegment && segs_[segs_[at].next].seq < s.seq) {
    at = segs_[at].next;
  }
  s.next = segs_[at].next;
  segs_[at].next = index;
  if (s.next == kNoSegment) {
    q.tail = index;
  }
}

}  // namespace qn::tcpip
