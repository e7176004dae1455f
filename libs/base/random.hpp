#pragma once

// Where random bytes come from. Nothing draws them by itself: a RandomSource is
// handed in, so tests can fix the bytes and compare whole messages.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"

namespace qn {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills all of `out`.
  virtual void fill(std::span<std::uint8_t> out) = 0;

  template <std::size_t N>
  std::array<std::uint8_t, N> array() {
    std::array<std::uint8_t, N> a;
    fill(a);
    return a;
  }
};

// The kernel's CSPRNG (getrandom(2)). Safe to share between threads.
class OsRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override;
};

// Hands out `pattern` over and over, from its first byte on. For tests only.
class FixedRandom final : public RandomSource {
 public:
  explicit FixedRandom(Bytes pattern);
  void fill(std::span<std::uint8_t> out) override;

 private:
  Bytes pattern_;  // never empty
  std::size_t next_ = 0;
};

}  // namespace qn
