#pragma once

// Uniform integers from a RandomSource.

#include <cstdint>

#include "base/random.hpp"

namespace qn {

// A uniform integer in 0 to bound - 1, by rejection sampling: draws 32-bit values
// until one falls below the largest multiple of `bound`, so no result is more
// likely than another. A bound of 0 or 1 gives 0 and draws nothing.
std::uint32_t random_below(RandomSource& random, std::uint32_t bound);

}  // namespace qn
