#pragma once

// IP packets back to back in one buffer: many packets cross between the TUN
// pumps and the "lwip" thread as one allocation and one hand-off.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bytes.hpp"

namespace qn::engine {

class PacketBatch {
 public:
  void add(ByteSpan packet) {
    bytes_.insert(bytes_.end(), packet.begin(), packet.end());
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  }
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  ByteSpan operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return ByteSpan(bytes_.data() + begin, ends_[i] - begin);
  }

 private:
  Bytes bytes_;
  std::vector<std::uint32_t> ends_;  // where each packet ends in bytes_
};

}  // namespace qn::engine
