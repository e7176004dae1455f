#pragma once

// Byte buffers and big-endian readers and writers. Length-prefixed blocks go
// through one helper each way: the writer reserves the length, runs the body and
// fills the length in; the reader opens a sub-reader bounded by the length field.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qn {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

inline ByteSpan as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(ByteSpan b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

inline std::uint16_t load_be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline std::uint32_t load_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline void store_be16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void store_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Why a read or a block failed.
enum class DecodeError { Truncated, TrailingBytes, BlockTooLong };

// Appends big-endian numbers and blocks to a caller-owned buffer.
class ByteWriter {
 public:
  explicit ByteWriter(Bytes& out) : out_(out) {}

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v >> 8));
    u8(static_cast<std::uint8_t>(v));
  }
  void u24(std::uint32_t v) {
    u8(static_cast<std::uint8_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v >> 32));
    u32(static_cast<std::uint32_t>(v));
  }
  void bytes(ByteSpan b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void bytes(std::string_view s) { bytes(as_bytes(s)); }

  // A block whose length (len_size bytes, big-endian) precedes it. `body` gets this
  // writer and returns nothing; fails with BlockTooLong when the length overflows.
  template <class Body>
  requires std::invocable<Body, ByteWriter&> std::expected<void, DecodeError> block(
      std::size_t len_size, Body&& body) {
    const std::size_t at = out_.size();
    out_.resize(at + len_size);
    body(*this);
    const std::size_t len = out_.size() - at - len_size;
    if (len_size < sizeof(std::size_t) && len >> (8 * len_size) != 0) {
      out_.resize(at);
      return std::unexpected(DecodeError::BlockTooLong);
    }
    for (std::size_t i = 0; i < len_size; ++i) {
      out_[at + i] = static_cast<std::uint8_t>(len >> (8 * (len_size - 1 - i)));
    }
    return {};
  }
  // A block holding `content`.
  std::expected<void, DecodeError> block(std::size_t len_size, ByteSpan content) {
    return block(len_size, [&](ByteWriter& w) { w.bytes(content); });
  }

  std::size_t size() const { return out_.size(); }
  Bytes& buffer() { return out_; }

 private:
  Bytes& out_;
};

// Reads big-endian numbers and blocks from a span, never past its end.
class ByteReader {
 public:
  explicit ByteReader(ByteSpan in) : in_(in) {}

  std::size_t remaining() const { return in_.size() - pos_; }
  bool empty() const { return remaining() == 0; }
  std::size_t position() const { return pos_; }
  ByteSpan rest() const { return in_.subspan(pos_); }

  std::expected<std::uint8_t, DecodeError> u8() {
    if (remaining() < 1) return std::unexpected(DecodeError::Truncated);
    return in_[pos_++];
  }
  std::expected<std::uint16_t, DecodeError> u16() {
    if (remaining() < 2) return std::unexpected(DecodeError::Truncated);
    const auto v = load_be16(in_.data() + pos_);
    pos_ += 2;
    return v;
  }
  std::expected<std::uint32_t, DecodeError> u24() {
    if (remaining() < 3) return std::unexpected(DecodeError::Truncated);
    const auto* p = in_.data() + pos_;
    pos_ += 3;
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  }
  std::expected<ByteSpan, DecodeError> bytes(std::size_t n) {
    if (remaining() < n) return std::unexpected(DecodeError::Truncated);
    auto out = in_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  std::expected<void, DecodeError> skip(std::size_t n) {
    if (remaining() < n) return std::unexpected(DecodeError::Truncated);
    pos_ += n;
    return {};
  }
  // A sub-reader over the block that a len_size-byte length announces.
  std::expected<ByteReader, DecodeError> block(std::size_t len_size) {
    std::size_t len = 0;
    for (std::size_t i = 0; i < len_size; ++i) {
      auto b = u8();
      if (!b) return std::unexpected(b.error());
      len = len << 8 | *b;
    }
    auto body = bytes(len);
    if (!body) return std::unexpected(body.error());
    return ByteReader(*body);
  }
  // Leftover bytes are a decode error.
  std::expected<void, DecodeError> expect_end() const {
    if (!empty()) return std::unexpected(DecodeError::TrailingBytes);
    return {};
  }

 private:
  ByteSpan in_;
  std::size_t pos_ = 0;
};

}  // namespace qn
