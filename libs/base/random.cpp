#include "base/random.hpp"

#include <sys/random.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qn {

void OsRandom::fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // Without flags getrandom waits until the pool is seeded, then fails only on
    // a signal; anything else means no randomness at all, and nothing may go on.
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::fprintf(stderr, "getrandom failed: %s\n", std::strerror(errno));
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

FixedRandom::FixedRandom(Bytes pattern) : pattern_(std::move(pattern)) {
  assert(!pattern_.empty() && "a fixed random source needs at least one byte");
}

void FixedRandom::fill(std::span<std::uint8_t> out) {
  for (auto& b : out) {
    b = pattern_[next_];
    next_ = (next_ + 1) % pattern_.size();
  }
}

}  // namespace qn
