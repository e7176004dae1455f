#pragma once

// TCP sequence numbers: 32-bit values compared modulo 2^32 (RFC 9293 3.4).

#include <cstdint>

namespace qn::tcpip {

class SeqNum {
 public:
  constexpr SeqNum() = default;
  constexpr explicit SeqNum(std::uint32_t v) : v_(v) {}

  constexpr std::uint32_t raw() const { return v_; }

  constexpr SeqNum operator+(std::uint32_t n) const { return SeqNum(v_ + n); }
  constexpr SeqNum operator-(std::uint32_t n) const { return SeqNum(v_ - n); }
  constexpr SeqNum& operator+=(std::uint32_t n) {
    v_ += n;
    return *this;
  }
  // The distance from `o` up to this number; meaningful when this >= o.
  constexpr std::uint32_t operator-(SeqNum o) const { return v_ - o.v_; }

  constexpr bool operator==(const SeqNum&) const = default;
  constexpr bool operator<(SeqNum o) const { return static_cast<std::int32_t>(v_ - o.v_) < 0; }
  constexpr bool operator>(SeqNum o) const { return o < *this; }
  constexpr bool operator<=(SeqNum o) const { return !(o < *this); }
  constexpr bool operator>=(SeqNum o) const { return !(*this < o); }

 private:
  std::uint32_t v_ = 0;
};

// a <= x <= b, modulo 2^32.
constexpr bool seq_between(SeqNum x, SeqNum a, SeqNum b) { return x >= a && x <= b; }
constexpr SeqNum seq_max(SeqNum a, SeqNum b) { return a < b ? b : a; }

}  // namespace qn::tcpip
