#pragma once

// Seeded loss, reordering and duplication for one direction of packets; the
// kernel in the test namespace has no netem, so the harness does it.

#include <cstdint>
#include <functional>
#include <optional>

#include "base/bytes.hpp"

namespace qn::tcpip::harness {

struct ImpairConfig {
  double loss = 0;
  double reorder = 0;  // a packet is held back and goes after the next one
  double dup = 0;
};

class Impair {
 public:
  using Deliver = std::function<void(ByteSpan)>;
  Impair(ImpairConfig config, std::uint64_t seed, Deliver deliver);

  void pass(ByteSpan packet, std::uint32_t now);
  // Releases a held packet whose wait is over.
  void tick(std::uint32_t now);
  std::optional<std::uint32_t> due() const;

 private:
  double next_unit();

  ImpairConfig config_;
  std::uint64_t state_;
  Deliver deliver_;
  Bytes held_;
  bool holding_ = false;
  std::uint32_t held_until_ = 0;
};

}  // namespace qn::tcpip::harness
