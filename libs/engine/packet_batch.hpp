#pragma once

// IP packets back to back in one buffer: many packets cross between the TUN
// pumps and the "lwip" thread as one allocation and one hand-off.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.hpp"

namespace qn::engine {

// Packets one batch is meant to hold: their room is taken at once, below the
// size the allocator would map fresh pages for.
inline constexpr std::size_t kBatchPackets = 64;

class PacketBatch {
 public:
  void add(ByteSpan packet) { add(packet, {}); }
  // One packet made of `head` and then `tail`; its bytes, to be finished in place
  // (valid until the next add).
  std::span<std::uint8_t> add(ByteSpan head, ByteSpan tail) {
    if (ends_.empty()) {
      bytes_.reserve(kBatchPackets * kTypicalPacket);
      ends_.reserve(kBatchPackets);
    }
    const std::size_t begin = bytes_.size();
    bytes_.insert(bytes_.end(), head.begin(), head.end());
    bytes_.insert(bytes_.end(), tail.begin(), tail.end());
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    return std::span<std::uint8_t>(bytes_.data() + begin, bytes_.size() - begin);
  }
  std::size_t size() const { return ends_.size(); }
  std::size_t bytes() const { return bytes_.size(); }
  bool empty() const { return ends_.empty(); }
  bool full() const { return ends_.size() >= kBatchPackets; }
  ByteSpan operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return ByteSpan(bytes_.data() + begin, ends_[i] - begin);
  }

 private:
  static constexpr std::size_t kTypicalPacket = 1500;
  Bytes bytes_;
  std::vector<std::uint32_t> ends_;  // where each packet ends in bytes_
};

}  // namespace qn::engine
