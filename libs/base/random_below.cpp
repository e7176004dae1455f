/*
 * Draws four random bytes at a time and reduces them modulo the bound.
 */
#include "base/random_below.hpp"

namespace qn {

std::uint32_t random_below(RandomSource& random, std::uint32_t bound) {
  if (bound <= 1) {
    return 0;
  }
  constexpr std::uint64_t kSpan = std::uint64_t{1} << 32;
  // For bound 6 the limit is 4294967292, so the top four values are redrawn.
  const std::uint64_t limit = kSpan - kSpan % bound;
  for (;;) {
    const auto b = random.array<4>();
    const std::uint64_t v = load_be32(b.data());
    if (v < limit) {
      return static_cast<std::uint32_t>(v % bound);
    }
  }
}

}  // namespace qn
