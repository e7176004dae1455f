#pragma once

// The Internet checksum (RFC 1071), summed piece by piece. Every piece except the
// last must have an even length, which holds for headers followed by one payload.

#include <cstddef>
#include <cstdint>

#include "base/bytes.hpp"
#include "tcpip/ip_addr.hpp"

namespace qn::tcpip {

class Checksum {
 public:
  void add(ByteSpan data);
  void add_u16(std::uint16_t host_value);
  // The pseudo-header of TCP and UDP over IPv4 (RFC 9293 3.1, RFC 768).
  void add_pseudo_header(const IpAddr& src, const IpAddr& dst, std::uint8_t protocol,
                         std::size_t length);
  // The ones' complement of the folded sum, in host order.
  std::uint16_t finish() const;

 private:
  std::uint64_t sum_ = 0;  // native-order 16-bit words; folded only at the end
};

inline std::uint16_t internet_checksum(ByteSpan data) {
  Checksum c;
  c.add(data);
  return c.finish();
}

}  // namespace qn::tcpip
