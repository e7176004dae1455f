/*
 * Writes a UDP datagram into a caller's buffer of at least buffer_len() bytes, checksum last.
 */
#include "tcpip/wire/udp.hpp"

#include <cstring>

#include "tcpip/wire/checksum.hpp"
#include "tcpip/wire/ipv4.hpp"

namespace qn::tcpip {

void UdpRepr::emit(std::uint8_t* out, const IpAddr& src, const IpAddr& dst) const {
  const std::size_t len = buffer_len();
  store_be16(out, src_port);
  store_be16(out + 2, dst_port);
  store_be16(out + 4, static_cast<std::uint16_t>(len));
  // The sum below runs over the header too, so this field has to hold zero until finish() has
  // returned.
  store_be16(out + 6, 0);
  if (!payload.empty()) {
    std::memcpy(out + kUdpHeaderLen, payload.data(), payload.size());
  }
  Checksum sum;
  sum.add_pseudo_header(src, dst, kProtoUdp, len);
  sum.add({out, len});
  const std::uint16_t c = sum.finish();
  store_be16(out + 6, c == 0 ? 0xFFFF : c);
}

}  // namespace qn::tcpip
