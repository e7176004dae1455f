#pragma once

// Bytes first in first out, in blocks mapped from the kernel and unmapped as soon
// as their last byte is taken. The heap may keep what it frees (the tunnel's
// stack asks each arena to keep up to 32 MiB), so a queue that a client can grow
// to tens of megabytes holds its bytes outside it: once taken or dropped they are
// the system's again. Not thread-safe: the owner locks.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace qn::helper {

class MappedByteQueue {
 public:
  static constexpr std::size_t block_bytes = 64 * 1024;

  MappedByteQueue() = default;
  MappedByteQueue(MappedByteQueue&& other) noexcept;
  MappedByteQueue& operator=(MappedByteQueue&& other) noexcept;
  ~MappedByteQueue();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Throws std::bad_alloc when the kernel maps no more.
  void append(std::string_view bytes);
  // How many bytes come before the first `c`, or none when no byte is `c`.
  std::optional<std::size_t> find(char c) const;
  // Takes the first `count` bytes, at most size().
  std::string take(std::size_t count);

 private:
  struct Block {
    char* data;
    std::size_t begin;  // the first byte not yet taken
    std::size_t end;    // one past the last byte appended
  };

  void unmap_all();

  std::deque<Block> blocks_;
  std::size_t size_ = 0;
};

}  // namespace qn::helper
