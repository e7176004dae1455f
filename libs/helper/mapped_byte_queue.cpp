/*
 * Keeps a byte queue as a deque of fixed-size anonymous mappings: append fills the last block and
 * maps another when it is full, while take drains the first and unmaps it once empty. size_ is the
 * sum of end minus begin over the blocks, and no block stays in the deque without unread bytes
 * between calls.
 */
#include "helper/mapped_byte_queue.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace qn::helper {

// The source is left with no blocks, so its destructor unmaps nothing that now belongs here.
MappedByteQueue::MappedByteQueue(MappedByteQueue&& other) noexcept
    : blocks_(std::exchange(other.blocks_, {})), size_(std::exchange(other.size_, 0)) {}

MappedByteQueue& MappedByteQueue::operator=(MappedByteQueue&& other) noexcept {
  if (this != &other) {
    // The blocks held so far must go first; overwriting blocks_ would lose their addresses.
    unmap_all();
    blocks_ = std::exchange(other.blocks_, {});
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedByteQueue::~MappedByteQueue() { unmap_all(); }

void MappedByteQueue::append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (blocks_.empty() || blocks_.back().end == block_bytes) {
      void* mapped =
          ::mmap(nullptr, block_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
      }
      blocks_.push_back(Block{static_cast<char*>(mapped), 0, 0});
    }
    Block& last = blocks_.back();
    const std::size_t part = std::min(bytes.size(), block_bytes - last.end);
    std::memcpy(last.data + last.end, bytes.data(), part);
    last.end += part;
    // Counted part by part, so if a later mapping fails, the bytes already copied stay queued and
    // size_ still matches them.
    size_ += part;
    bytes.remove_prefix(part);
  }
}

std::optional<std::size_t> MappedByteQueue::find(char c) const {
  std::size_t before = 0;
  for (const Block& block : blocks_) {
    const std::size_t length = block.end - block.begin;
    if (const void* at = std::memchr(block.data + block.begin, c, length)) {
      // The offset counts unread bytes only: with 100 unread in the first block and a match 5 into
      // the second, the result is 105.
      return before +
             static_cast<std::size_t>(static_cast<const char*>(at) - (block.data + block.begin));
    }
    before += length;
  }
  return std::nullopt;
}

std::string MappedByteQueue::take(std::size_t count) {
  // Without this bound the loop would reach front() on an empty deque.
  count = std::min(count, size_);
  std::string out;
  out.reserve(count);
  while (out.size() < count) {
    Block& first = blocks_.front();
    const std::size_t part = std::min(count - out.size(), first.end - first.begin);
    out.append(first.data + first.begin, part);
    first.begin += part;
    size_ -= part;
    if (first.begin == first.end) {
      ::munmap(first.data, block_bytes);
      blocks_.pop_front();
    }
  }
  return out;
}

void MappedByteQueue::unmap_all() {
  for (const Block& block : blocks_) {
    ::munmap(block.data, block_bytes);
  }
  blocks_.clear();
  size_ = 0;
}

}  // namespace qn::helper
