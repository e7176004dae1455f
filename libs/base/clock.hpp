#pragma once

// The wall clock and the monotonic clock, handed in like the random source so
// tests can fix or move the time.

#include <atomic>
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

// Time that never jumps with the wall clock: for expiries and intervals.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

class SteadyClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
};

// Moves only when told to, also backwards; read from any thread. For tests.
class ManualClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(ticks_.load()));
  }
  void advance(std::chrono::steady_clock::duration by) { ticks_ += by.count(); }

 private:
  // Far from the epoch, so a test can step back without going below it.
  std::atomic<std::chrono::steady_clock::rep> ticks_{
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::hours(1000))
          .count()};
};

// Whole Unix seconds; 0 for a time before 1970.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point t);
// Whole Unix seconds cut to their low 32 bits; 0 for a time before 1970.
std::uint32_t unix_seconds_u32(std::chrono::system_clock::time_point t);

}  // namespace qn
