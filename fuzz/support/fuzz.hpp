#pragma once

// What the targets share: a reader of the input as a stream of small choices
// followed by raw bytes (past the end every choice reads as zero), and a check that
// makes a broken promise a crash the fuzzer keeps.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/bytes.hpp"

#define QN_FUZZ_CHECK(cond)                                                         \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace qn::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  bool empty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }

  std::uint8_t u8() {
    if (bytes_.empty()) {
      return 0;
    }
    const std::uint8_t v = bytes_[0];
    bytes_ = bytes_.subspan(1);
    return v;
  }
  std::uint16_t u16() {
    const std::uint16_t hi = u8();
    return static_cast<std::uint16_t>(hi << 8 | u8());
  }
  // Up to `n` bytes, fewer at the end.
  ByteSpan take(std::size_t n) {
    n = std::min(n, bytes_.size());
    const ByteSpan out = bytes_.first(n);
    bytes_ = bytes_.subspan(n);
    return out;
  }
  ByteSpan rest() { return take(bytes_.size()); }

 private:
  ByteSpan bytes_;
};

}  // namespace qn::fuzz
