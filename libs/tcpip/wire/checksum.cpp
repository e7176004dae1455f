#include "tcpip/wire/checksum.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace qn::tcpip {

void Checksum::add(ByteSpan data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  // Native-order words give the same folded sum in either byte order (RFC 1071
  // 2(B)); the result is swapped to network order once in finish(). A 32-bit word
  // folds to the sum of its two 16-bit halves, so 8-byte loads are summed as two
  // 32-bit halves into four local sums: the loads run side by side, and nothing is
  // stored per word (the bytes could alias the member).
  std::uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (; n >= 32; p += 32, n -= 32) {
    std::uint64_t w[4];
    std::memcpy(w, p, sizeof w);
    s0 += (w[0] & 0xFFFFFFFF) + (w[0] >> 32);
    s1 += (w[1] & 0xFFFFFFFF) + (w[1] >> 32);
    s2 += (w[2] & 0xFFFFFFFF) + (w[2] >> 32);
    s3 += (w[3] & 0xFFFFFFFF) + (w[3] >> 32);
  }
  std::uint64_t sum = sum_ + s0 + s1 + s2 + s3;
  for (; n >= 4; p += 4, n -= 4) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    sum += w;
  }
  if (n >= 2) {
    std::uint16_t w;
    std::memcpy(&w, p, 2);
    sum += w;
    p += 2;
    n -= 2;
  }
  if (n == 1) {
    const std::uint8_t tail[2] = {p[0], 0};
    std::uint16_t w;
    std::memcpy(&w, tail, 2);
    sum += w;
  }
  sum_ = sum;
}

void Checksum::add_u16(std::uint16_t host_value) { sum_ += htons(host_value); }

void Checksum::add_pseudo_header(const IpAddr& src, const IpAddr& dst, std::uint8_t protocol,
                                 std::size_t length) {
  add(src.octets());
  add(dst.octets());
  add_u16(protocol);
  add_u16(static_cast<std::uint16_t>(length));
}

std::uint16_t Checksum::finish() const {
  std::uint64_t s = sum_;
  while (s >> 16) {
    s = (s & 0xFFFF) + (s >> 16);
  }
  return ntohs(static_cast<std::uint16_t>(~s));
}

}  // namespace qn::tcpip
