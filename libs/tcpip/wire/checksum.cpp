#include "tcpip/wire/checksum.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace qn::tcpip {

void Checksum::add(ByteSpan data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  // Native-order words give the same folded sum in either byte order (RFC 1071
  // 2(B)); the result is swapped to network order once in finish().
  while (n >= 8) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + 4, 4);
    sum_ += a;
    sum_ += b;
    p += 8;
    n -= 8;
  }
  while (n >= 2) {
    std::uint16_t w;
    std::memcpy(&w, p, 2);
    sum_ += w;
    p += 2;
    n -= 2;
  }
  if (n == 1) {
    const std::uint8_t tail[2] = {p[0], 0};
    std::uint16_t w;
    std::memcpy(&w, tail, 2);
    sum_ += w;
  }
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
