#pragma once

// The wall clock, handed in like the random source so tests can fix the time.

#include <chrono>
#include <cstdint>

namespace qn {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};

// Always reads the time it was made with. For tests.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point at) : at_(at) {}
  std::chrono::system_clock::time_point now() const override { return at_; }

 private:
  std::chrono::system_clock::time_point at_;
};

// Whole Unix seconds cut to their low 32 bits; 0 for a time before 1970.
std::uint32_t unix_seconds_u32(std::chrono::system_clock::time_point t);

}  // namespace qn
